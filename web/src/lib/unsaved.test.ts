import { addUnsavedCheck, hasUnsavedChanges, registerDropTarget, currentDropTarget } from "./unsaved";

it("answers true while any registered check is true", () => {
  let dirty = false;
  const remove = addUnsavedCheck(() => dirty);
  const removeClean = addUnsavedCheck(() => false);
  expect(hasUnsavedChanges()).toBe(false);
  dirty = true;
  expect(hasUnsavedChanges()).toBe(true);
  remove();
  expect(hasUnsavedChanges()).toBe(false);
  removeClean();
});

it("keeps one drop target, cleared only by its own removal", () => {
  const a = { hover: () => undefined, drop: () => undefined };
  const b = { hover: () => undefined, drop: () => undefined };
  const removeA = registerDropTarget(a);
  const removeB = registerDropTarget(b);
  expect(currentDropTarget()).toBe(b);
  removeA();
  expect(currentDropTarget()).toBe(b);
  removeB();
  expect(currentDropTarget()).toBeNull();
});
