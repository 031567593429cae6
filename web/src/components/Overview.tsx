import { type WorkshopDoc, notesOf, photosOf, reportOf, stepOf } from "../doc";
import {
  REPORT_STEP,
  REPORT_TITLE,
  STATE_LABELS,
  STEP_TITLES,
  allStepsConfirmed,
  cardsOfStep,
  missingFields,
  stepState,
} from "../steps";

const HEADING = "七步工作坊总览";
const SUBTITLE = "前一步确认后，下一步才会打开。点一张卡片进入该步骤。";
const MISSING = "还缺：";
const ALL_FIELDS = "字段已齐备";
const NOTES = " 条对话";
const PHOTOS = " 张照片";
const REVIEW_HINT = "前面的步骤有改动，请核对后重新确认。";
const REPORT_READY = "前六步已确认，可以生成项目报告。";
const REPORT_WAITING = "前六步全部确认后即可生成报告。";
const REPORT_CONFIRMED = "报告已确认";
const REPORT_DRAFT = "报告草稿已生成";

export function Overview({ doc, onEnter }: { doc: WorkshopDoc; onEnter: (index: number) => void }) {
  const report = reportOf(doc);
  const reportReady = allStepsConfirmed(doc);
  return (
    <section className="overview">
      <h1>{HEADING}</h1>
      <p className="subtitle">{SUBTITLE}</p>
      <div className="tiles">
        {STEP_TITLES.map((title, index) => {
          const state = stepState(doc, index);
          const step = stepOf(doc, index);
          const missing = missingFields(doc, index);
          return (
            <button
              key={title}
              type="button"
              className={`tile state-${state}`}
              data-testid={`tile-${index}`}
              onClick={() => onEnter(index)}
            >
              <span className={`badge state-${state}`}>{STATE_LABELS[state]}</span>
              <span className="tile-title">{title}</span>
              <span className="tile-cards">{cardsOfStep(index).map((card) => `${card.label} ${card.name}`).join(" · ")}</span>
              {state === "review" ? <span className="tile-hint">{REVIEW_HINT}</span> : null}
              <span className="tile-meta">
                {missing.length ? `${MISSING}${missing.join("、")}` : ALL_FIELDS}
                {" · "}
                {notesOf(step).length}
                {NOTES}
                {photosOf(step).length ? ` · ${photosOf(step).length}${PHOTOS}` : ""}
              </span>
            </button>
          );
        })}
        <button
          type="button"
          className={`tile tile-report state-${reportReady ? (report.confirmed === true ? "confirmed" : "open") : "locked"}`}
          data-testid={`tile-${REPORT_STEP}`}
          onClick={() => onEnter(REPORT_STEP)}
        >
          <span className={`badge state-${report.confirmed === true ? "confirmed" : reportReady ? "open" : "locked"}`}>
            {report.confirmed === true ? REPORT_CONFIRMED : typeof report.markdown === "string" ? REPORT_DRAFT : reportReady ? STATE_LABELS.open : STATE_LABELS.locked}
          </span>
          <span className="tile-title">{REPORT_TITLE}</span>
          <span className="tile-meta">{reportReady ? REPORT_READY : REPORT_WAITING}</span>
        </button>
      </div>
    </section>
  );
}
