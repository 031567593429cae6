import { useEffect, useRef, useState } from "react";
import { request } from "../api";
import { type WorkshopDoc, savedCard, stepOf } from "../doc";
import { EDITED_MARK, currentCard, isEdited, renderCard, sanitizeCardHtml } from "../cards";
import { type CardInfo, STEP_TITLES, cardsOfStep, stepNumber } from "../steps";
import { useWorkshop, workshopPath } from "../workshop";
import { ActionButton } from "./ActionButton";
import { PdfButton } from "./PdfButton";
import { cardPdf } from "../cardPdf";

const EDIT = "编辑卡片";
const SAVE = "保存修改";
const SAVING = "正在保存卡片…";
const CANCEL = "取消";
const PRINT = "打印此卡";
const PRINT_INSTEAD = "「打印此卡」可以照常使用：用浏览器打印，或在打印对话框里另存为 PDF。";
const RESTORE = "恢复自动生成";
const RESTORE_CONFIRM = "用当前资料重新生成这张卡片？小组的修改将被替换。";
const LIVE = "按当前资料自动生成";
const EDITED = "小组修改版";
const SAVED = "已随步骤确认保存";
const EDIT_HINT = "直接在卡片上点击文字修改，完成后点「保存修改」。";
const REOPENED = "已保存卡片 {card}。{step}已重新打开，请核对后再次确认；后面的步骤需要复核。";
const NO_OWNER = "已保存卡片 {card}。";
const REOPENS = "保存卡片会重新打开{step}，后面已确认的步骤也会关闭，需要重新确认。";
const SAVE_CONFIRM = "确定保存修改吗？";

// Only the values of a card are editable: its labels, headings and layout stay as generated, so
// an edited card renders and prints like any other.
const EDITABLE = ".card-value, .card-lead, .card-quote, .card-list li, .card-note, .card-cell p, .card-panel strong, .card-panel span";
const PENDING_TEXT = "待补充";

function setEditable(holder: HTMLElement, editable: boolean) {
  holder.querySelectorAll<HTMLElement>(EDITABLE).forEach((element) => {
    if (editable) element.setAttribute("contenteditable", "plaintext-only");
    else element.removeAttribute("contenteditable");
  });
}

// A value typed over the pending placeholder is the team's text, not a placeholder any more.
function settlePlaceholders(card: HTMLElement) {
  card.querySelectorAll<HTMLElement>(".card-pending").forEach((pending) => {
    if (pending.textContent !== PENDING_TEXT) pending.replaceWith(document.createTextNode(pending.textContent ?? ""));
  });
  card.querySelectorAll("[contenteditable]").forEach((element) => element.removeAttribute("contenteditable"));
}

function pastePlain(event: React.ClipboardEvent<HTMLElement>) {
  event.preventDefault();
  const text = event.clipboardData.getData("text/plain");
  document.execCommand("insertText", false, text);
}

function printCard(element: HTMLElement | null) {
  if (!element) return;
  element.classList.add("print-target");
  document.body.dataset.print = "card";
  const cleanup = () => {
    element.classList.remove("print-target");
    delete document.body.dataset.print;
    window.removeEventListener("afterprint", cleanup);
  };
  window.addEventListener("afterprint", cleanup);
  window.print();
}

function CardView({ doc, card }: { doc: WorkshopDoc; card: CardInfo }) {
  const { run, adopt, setNotice } = useWorkshop();
  const [editing, setEditing] = useState(false);
  const holder = useRef<HTMLDivElement>(null);
  const saved = savedCard(doc, card.slot);
  const html = sanitizeCardHtml(currentCard(doc, card.slot, saved));
  const status = isEdited(saved) ? EDITED : saved !== null && saved === renderCard(doc, card.slot) ? SAVED : LIVE;

  useEffect(() => {
    if (!holder.current) return;
    if (!editing) holder.current.innerHTML = html;
    setEditable(holder.current, editing);
  }, [html, editing]);

  // The server reopens the card's step and closes every later one on any card it stores; the
  // team hears that before it happens, whenever something confirmed would be closed.
  const closesConfirmed = STEP_TITLES.some((_, at) => at >= card.step && stepOf(doc, at).confirmed === true);
  const reopens = closesConfirmed ? REOPENS.replace("{step}", stepNumber(card.step)) : "";

  const put = async (cardHtml: string) => {
    const reply = await run(SAVING, () =>
      request<{ ownerStep: number; workshop: WorkshopDoc }>("PUT", workshopPath(doc, `/artifacts/${card.slot}`), { html: cardHtml }),
    );
    if (!reply) return false;
    adopt(reply.workshop);
    const text = reply.ownerStep >= 0 ? REOPENED.replace("{step}", stepNumber(reply.ownerStep)) : NO_OWNER;
    setNotice(text.replace("{card}", `${card.label} ${card.name}`));
    return true;
  };

  const saveEdit = async () => {
    const article = holder.current?.querySelector("article");
    if (!article) return;
    const copy = article.cloneNode(true) as HTMLElement;
    settlePlaceholders(copy);
    copy.setAttribute(EDITED_MARK, "1");
    if (reopens !== "" && !window.confirm(`${reopens}${SAVE_CONFIRM}`)) return;
    if (await put(copy.outerHTML)) setEditing(false);
  };

  const restore = async () => {
    if (window.confirm(reopens === "" ? RESTORE_CONFIRM : `${RESTORE_CONFIRM}\n${reopens}`)) await put(renderCard(doc, card.slot));
  };

  return (
    <div className={`card-holder${editing ? " editing" : ""}`} data-testid={`card-${card.label}`}>
      <div className="card-tools">
        <span className="card-status">{status}</span>
        {editing ? (
          <>
            <span className="hint">{EDIT_HINT}</span>
            <button
              type="button"
              className="ghost small"
              onClick={() => {
                setEditing(false);
                if (holder.current) holder.current.innerHTML = html;
              }}
            >
              {CANCEL}
            </button>
            <ActionButton className="primary small" onClick={() => void saveEdit()}>
              {SAVE}
            </ActionButton>
          </>
        ) : (
          <>
            <button type="button" className="secondary small" onClick={() => setEditing(true)}>
              {EDIT}
            </button>
            {isEdited(saved) ? (
              <ActionButton className="ghost small" onClick={() => void restore()}>
                {RESTORE}
              </ActionButton>
            ) : null}
            <button type="button" className="ghost small" onClick={() => printCard(holder.current)}>
              {PRINT}
            </button>
            <PdfButton source={() => cardPdf(card, html)} instead={PRINT_INSTEAD} />
          </>
        )}
      </div>
      <div ref={holder} className="card-frame" onPaste={editing ? pastePlain : undefined} onDrop={editing ? (event) => event.preventDefault() : undefined} />
    </div>
  );
}

export function CardsPanel({ index }: { index: number }) {
  const { doc } = useWorkshop();
  if (!doc) return null;
  return (
    <div className="cards-panel">
      {cardsOfStep(index).map((card) => (
        <CardView key={card.slot} doc={doc} card={card} />
      ))}
    </div>
  );
}
