// The "who lives here" fields, used in setup and in the "Who lives here?" sheet.

import type { AppInfo, HouseholdMember } from "../lib/types";
import type { WhoFormState } from "./setupText";

/** The form at its start: the current member's name, else the user's first name. */
export function initialWhoForm(member: HouseholdMember | null, info: AppInfo | null): WhoFormState {
  const name = member?.name ?? info?.user_name?.trim().split(/\s+/)[0] ?? "";
  return { name, others: [], about: "" };
}

export function WhoForm(props: { form: WhoFormState; change: (form: WhoFormState) => void }) {
  const { form, change } = props;
  return (
    <div className="who-form">
      <label className="field-label" htmlFor="who-name">
        Your first name
      </label>
      <input id="who-name" className="field" value={form.name} data-autofocus="" onChange={(e) => change({ ...form, name: e.target.value })} />
      <p className="field-label">Who else lives here? (optional)</p>
      <ul className="who-others">
        {form.others.map((p, i) => (
          <li key={i} className="who-row">
            <input
              className="field"
              placeholder="Name"
              aria-label={`Person ${i + 1} name`}
              value={p.name}
              onChange={(e) => change({ ...form, others: form.others.map((x, j) => (j === i ? { ...x, name: e.target.value } : x)) })}
            />
            <select
              className="field"
              aria-label="Adult or kid"
              value={p.role}
              onChange={(e) =>
                change({ ...form, others: form.others.map((x, j) => (j === i ? { ...x, role: e.target.value as "adult" | "kid" } : x)) })
              }
            >
              <option value="adult">Adult</option>
              <option value="kid">Kid</option>
            </select>
            <button type="button" className="button" onClick={() => change({ ...form, others: form.others.filter((_, j) => j !== i) })}>
              Remove
            </button>
          </li>
        ))}
      </ul>
      <button type="button" className="button" onClick={() => change({ ...form, others: [...form.others, { name: "", role: "adult" }] })}>
        + Add Someone
      </button>
      <label className="field-label" htmlFor="who-about">
        Anything Tovrin should know about your household? (optional)
      </label>
      <textarea
        id="who-about"
        className="field"
        rows={3}
        placeholder="Two adults, two kids, a dog. We cook most nights."
        value={form.about}
        onChange={(e) => change({ ...form, about: e.target.value })}
      />
      <p className="section-note">Each person becomes a member, with no password. Tovrin saves what you write here on this computer.</p>
    </div>
  );
}
