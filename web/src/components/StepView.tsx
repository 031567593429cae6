import { type RefObject, useLayoutEffect, useRef, useState } from "react";
import { activityLogsOf } from "./Discussion";
import { type WorkshopDoc, photosOf, savedCard, stepOf, textOf } from "../doc";
import { currentCard } from "../cards";
import {
  REPORT_STEP,
  STATE_LABELS,
  STEP_01,
  STEP_02,
  STEP_06,
  STEP_TITLES,
  cardsOfStep,
  missingFields,
  stepNumber,
  stepState,
} from "../steps";
import { useWorkshop } from "../workshop";
import { ActionButton } from "./ActionButton";
import { Conversation } from "./Conversation";
import { FieldsPanel } from "./FieldsPanel";
import { CardsPanel } from "./CardsPanel";
import { Photos } from "./Photos";
import { Discussion } from "./Discussion";
import { StepControls } from "../steps/StepControls";

const TABS = ["引导操作", "字段", "卡片", "白板照片", "限时讨论"] as const;
type Tab = (typeof TABS)[number];
const [GUIDE_TAB, FIELDS_TAB, CARDS_TAB, PHOTOS_TAB, TIMER_TAB] = TABS;

const CONFIRM = "确认本步成果";
const CONFIRMING = "正在确认本步…";
const CONFIRMED = "✓ 本步已确认";
const CAN_CONFIRM = "资料已齐备，可以确认本步。";
const MISSING = "还缺：";
const STEP01_HINT = "在「引导操作」里选定一个候选命题即可确认第 01 步。";
const STEP02_HINT = "确认访谈提纲，再补齐受访者原话与当时情境后即可确认。";
const NOT_YET = "完成本步的引导操作后即可确认。";
const REVIEW = "前面的步骤有改动，请核对本步内容后重新确认。";
const CONFIRMED_NOTICE = "已确认{}，本步卡片已保存。";
const NEXT = "进入下一步";

export function confirmPayload(doc: WorkshopDoc, index: number) {
  return cardsOfStep(index).map((card) => ({ index: card.slot, html: currentCard(doc, card.slot, savedCard(doc, card.slot)) }));
}

function confirmHint(doc: WorkshopDoc, index: number): string {
  const missing = missingFields(doc, index);
  if (index === STEP_01) return STEP01_HINT;
  if (index === STEP_02) return STEP02_HINT;
  if (missing.length) return `${MISSING}${missing.join("、")}`;
  return NOT_YET;
}

function tabCount(doc: WorkshopDoc, index: number, tab: Tab): string {
  const step = stepOf(doc, index);
  if (tab === CARDS_TAB) return ` ${cardsOfStep(index).length}`;
  if (tab === PHOTOS_TAB) return photosOf(step).length ? ` ${photosOf(step).length}` : "";
  if (tab === TIMER_TAB) return activityLogsOf(step).length ? ` ${activityLogsOf(step).length}` : "";
  return "";
}

const TO_CONVERSATION = "← 对话";
const TO_WORK = "右侧：引导操作 →";

// Only the pane row scrolls sideways; the page itself stays where it is.
function showPane(pane: HTMLElement | null) {
  const row = pane?.parentElement;
  if (pane && row) row.scrollTo({ left: pane.offsetLeft });
}

// The conversation fills the screen below what stands above it, whatever that is (a header
// of one or two rows, a notice), so its latest reply and the message box are in view together
// and the notes scroll inside it rather than the page.
function useFitBelowTop(pane: RefObject<HTMLElement | null>) {
  useLayoutEffect(() => {
    const element = pane.current;
    if (!element) return;
    const place = () => {
      const row = element.parentElement;
      const top = (row ?? element).getBoundingClientRect().top + window.scrollY;
      element.style.setProperty("--above", `${Math.max(0, Math.round(top))}px`);
    };
    place();
    const observer = new ResizeObserver(place);
    for (const above of document.querySelectorAll(".topbar, .statusbar, .step-head, .pane-switch")) observer.observe(above);
    window.addEventListener("resize", place);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", place);
    };
  }, [pane]);
}

export function StepView({ index, onEnter }: { index: number; onEnter: (index: number) => void }) {
  const { doc, action, setNotice } = useWorkshop();
  const [tab, setTab] = useState<Tab>(GUIDE_TAB);
  const [pane, setPane] = useState<"conversation" | "work">("conversation");
  const conversationPane = useRef<HTMLElement>(null);
  const workPane = useRef<HTMLDivElement>(null);
  useFitBelowTop(conversationPane);
  if (!doc) return null;
  const step = stepOf(doc, index);
  const state = stepState(doc, index);
  const canConfirm = index === STEP_01 ? textOf(step.chosen) !== "" : step.canConfirm === true;

  const confirm = async () => {
    // What is still typed in a box belongs to the step being confirmed, and to its cards: the
    // cards are rendered once it is stored.
    const confirmedDoc = await action(index, "confirm_step", (stored) => ({ artifacts: confirmPayload(stored, index) }), CONFIRMING);
    if (confirmedDoc) setNotice(CONFIRMED_NOTICE.replace("{}", stepNumber(index)));
  };

  return (
    <section className="step" data-testid={`step-${index}`}>
      <div className="step-head">
        <div>
          <h1>{STEP_TITLES[index]}</h1>
          <span className={`badge state-${state}`} data-testid="step-state">
            {STATE_LABELS[state]}
          </span>
          {state === "review" ? <span className="hint review">{REVIEW}</span> : null}
        </div>
        <div className="confirm-bar">
          {step.confirmed === true ? (
            <>
              <span className="confirmed-text">{CONFIRMED}</span>
              <ActionButton className="primary" onClick={() => onEnter(index < STEP_06 ? index + 1 : REPORT_STEP)}>
                {NEXT}
              </ActionButton>
            </>
          ) : (
            <>
              <span className="hint" data-testid="confirm-hint" id={`confirm-hint-${index}`}>
                {canConfirm ? CAN_CONFIRM : confirmHint(doc, index)}
              </span>
              {index !== STEP_01 || canConfirm ? (
                <ActionButton
                  className="primary"
                  disabled={!canConfirm}
                  title={canConfirm ? undefined : confirmHint(doc, index)}
                  aria-describedby={`confirm-hint-${index}`}
                  onClick={() => void confirm()}
                >
                  {CONFIRM}
                </ActionButton>
              ) : null}
            </>
          )}
        </div>
      </div>
      <div className="pane-switch" role="group">
        <button
          type="button"
          className="secondary small"
          aria-pressed={pane === "conversation"}
          onClick={() => {
            setPane("conversation");
            showPane(conversationPane.current);
          }}
        >
          {TO_CONVERSATION}
        </button>
        <button
          type="button"
          className="secondary small"
          aria-pressed={pane === "work"}
          onClick={() => {
            setPane("work");
            showPane(workPane.current);
          }}
        >
          {TO_WORK}
        </button>
      </div>
      <div className="step-body">
        <Conversation index={index} paneRef={conversationPane} />
        <div className="workarea" ref={workPane}>
          <div className="tabs" role="tablist">
            {TABS.map((name) => (
              <button
                key={name}
                type="button"
                role="tab"
                aria-selected={tab === name}
                className={tab === name ? "tab current" : "tab"}
                onClick={() => setTab(name)}
              >
                {name}
                {tabCount(doc, index, name)}
              </button>
            ))}
          </div>
          <div className="tab-body">
            {tab === GUIDE_TAB ? <StepControls index={index} /> : null}
            {tab === FIELDS_TAB ? <FieldsPanel index={index} /> : null}
            {tab === CARDS_TAB ? <CardsPanel index={index} /> : null}
            {tab === PHOTOS_TAB ? <Photos index={index} /> : null}
            {tab === TIMER_TAB ? <Discussion index={index} /> : null}
          </div>
        </div>
      </div>
    </section>
  );
}
