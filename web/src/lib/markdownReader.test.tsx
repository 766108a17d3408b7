import { cleanup, render } from "@testing-library/react";
import { Markdown } from "./markdownReader";

afterEach(() => cleanup());

it("renders tables, code and task lists", () => {
  const { container } = render(
    <Markdown text={"| Bed | Job |\n| --- | --- |\n| North | Stake |\n\n- [x] done\n\n```bash\nls\n```"} />,
  );
  expect(container.querySelectorAll("table td")).toHaveLength(2);
  expect(container.querySelector('input[type="checkbox"]')).not.toBeNull();
  expect(container.querySelector("pre code")!.textContent).toBe("ls\n");
  expect(container.querySelector("[data-live-links]")).not.toBeNull();
});

it("drops raw HTML and unsafe link addresses", () => {
  const { container } = render(
    <Markdown text={'Hi <img src=x onerror="alert(1)"> <script>alert(2)</script>\n\n[go](javascript:alert(3)) [ok](https://example.com)'} />,
  );
  expect(container.querySelector("img")).toBeNull();
  expect(container.querySelector("script")).toBeNull();
  const hrefs = Array.from(container.querySelectorAll("a")).map((a) => a.getAttribute("href"));
  expect(hrefs).toEqual(["", "https://example.com"]);
});
