import type { WorkshopDoc } from "../doc";
import { REPORT_STEP, STATE_LABELS, STEP_TITLES, allStepsConfirmed, stepState } from "../steps";
import type { View } from "../App";

const OVERVIEW = "总览";
const REPORT = "报告";
const STEPS = "步骤";

export function StepNav({
  doc,
  view,
  onEnter,
  onOverview,
}: {
  doc: WorkshopDoc | null;
  view: View;
  onEnter: (index: number) => void;
  onOverview: () => void;
}) {
  const current = view.kind === "step" ? view.index : -1;
  return (
    <nav className="stepnav" aria-label={STEPS}>
      <button
        type="button"
        aria-current={view.kind === "overview" ? "page" : undefined}
        className={view.kind === "overview" ? "pill current" : "pill"}
        onClick={onOverview}
      >
        {OVERVIEW}
      </button>
      {STEP_TITLES.map((title, index) => {
        const state = stepState(doc, index);
        return (
          <button
            key={title}
            type="button"
            className={`pill state-${state}${current === index ? " current" : ""}`}
            title={`${title} · ${STATE_LABELS[state]}`}
            aria-current={current === index ? "page" : undefined}
            onClick={() => onEnter(index)}
          >
            {`0${index + 1}`}
          </button>
        );
      })}
      <button
        type="button"
        className={`pill state-${allStepsConfirmed(doc) ? "open" : "locked"}${current === REPORT_STEP ? " current" : ""}`}
        onClick={() => onEnter(REPORT_STEP)}
      >
        {REPORT}
      </button>
    </nav>
  );
}
