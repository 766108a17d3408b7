import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ComponentType } from "react";
import { lazyScreen, onDemand } from "./lazy";

afterEach(() => cleanup());

/** A module that arrives when the test says so. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const Hello = (props: { name: string }) => <p>Hello {props.name}</p>;

it("draws the fallback until the part arrives, fetches it once, and draws it at once afterwards", async () => {
  const arrival = deferred<typeof Hello>();
  const load = vi.fn(() => arrival.promise);
  const Part = onDemand(load, (props: { name: string }) => <p>Waiting for {props.name}</p>);
  const first = render(
    <>
      <Part name="Ann" />
      <Part name="Bo" />
    </>,
  );
  expect(first.container.textContent).toBe("Waiting for AnnWaiting for Bo");
  await act(async () => arrival.resolve(Hello));
  expect(first.container.textContent).toBe("Hello AnnHello Bo");
  expect(load).toHaveBeenCalledTimes(1);
  first.unmount();

  const again = render(<Part name="Cy" />);
  expect(again.container.textContent).toBe("Hello Cy");
  expect(load).toHaveBeenCalledTimes(1);
});

it("draws the part in every place drawn before it arrived, also when another place fetched it first", async () => {
  // A module that is already there: the first place's fetch sets it before
  // the second place's effect runs.
  const ready = { then: (done: (part: typeof Hello) => unknown) => Promise.resolve(done(Hello)) };
  const Part = onDemand(() => ready as unknown as Promise<typeof Hello>, (props: { name: string }) => <p>Waiting for {props.name}</p>);
  const view = render(
    <>
      <Part name="Ann" />
      <Part name="Bo" />
    </>,
  );
  await act(async () => undefined);
  expect(view.container.textContent).toBe("Hello AnnHello Bo");
});

it("says a screen did not load, and Try again fetches it anew", async () => {
  const tries = [deferred<ComponentType>(), deferred<ComponentType>()];
  let n = 0;
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  const Screen = lazyScreen(() => tries[n++]!.promise);
  render(<Screen />);
  expect(screen.getByRole("status").textContent).toBe("Loading…");
  await act(async () => tries[0]!.reject(new TypeError("Failed to fetch dynamically imported module")));
  expect(screen.getByRole("alert").textContent).toContain("This part of Tovrin did not load.");
  fireEvent.click(screen.getByRole("button", { name: "Try again" }));
  expect(screen.getByRole("status").textContent).toBe("Loading…");
  await act(async () => tries[1]!.resolve(() => <h1>Routines</h1>));
  expect(screen.getByRole("heading").textContent).toBe("Routines");
  expect(n).toBe(2);
});
