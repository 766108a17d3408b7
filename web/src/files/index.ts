// What other screens use of the file screens: the text-file editor, the
// request to show a file on the Artifacts page, and the folder counts wording.
export { FileEditor, type FileEditorProps } from "./FileEditor";
export { openArtifact } from "./artifactTarget";
export { CHANGED_SINCE_OPENED, type FileRow, type VersionRow } from "./commands";
export { folder_count_parts, folder_notes, REVEAL_LABEL } from "./logic";
export { registerFilesSlot } from "./slots";
