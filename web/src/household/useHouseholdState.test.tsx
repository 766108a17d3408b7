import { act, renderHook, waitFor } from "@testing-library/react";
import { heldRefusal, TOO_LONG } from "../lib/pagefiles";
import type { FileRow } from "../lib/commands";
import { previewCall } from "../preview";
import { useHouseholdState } from "./useHouseholdState";

const read = async (rel: string) => ((await previewCall("tovrin_read_text", { rel, whole: true })) as [string, boolean])[0];
const size = async (rel: string) =>
  ((await previewCall("tovrin_list", { rel: rel.slice(0, rel.lastIndexOf("/")), depth: 0 })) as FileRow[]).find((r) => r.path === rel)?.size_bytes;

describe("the household's files", () => {
  it("refuses to save over a routines file it could not read whole, and keeps the others", async () => {
    const routines = `{"routines": []${" ".repeat(10_000_000)}}`;
    await previewCall("tovrin_write_text", { rel: "Routines/routines.json", text: routines });
    const { result } = renderHook(() => useHouseholdState());
    await waitFor(() => expect(result.current.profile).not.toBeUndefined());
    const added = { ...result.current.routines[0], id: "r-new", name: "New" };
    await act(() => expect(result.current.saveRoutines([added])).rejects.toThrow(heldRefusal("Routines/routines.json", TOO_LONG)));
    expect(await size("Routines/routines.json")).toBe(routines.length);
    expect(result.current.routines.map((r) => r.id)).not.toContain("r-new");
    await act(() => result.current.saveMembers([{ id: "owner", name: "Sam", role: "adult", agents: null }]));
    expect(JSON.parse(await read("Household/members.json"))).toEqual({ members: [{ id: "owner", name: "Sam", role: "adult", agents: null }] });
  });
});
