// The ten workshop cards, rendered by the page from the step data. The same HTML is what the
// page sends to the server as the step's artifacts, so every text of the team is escaped here.
import { type Obj, type WorkshopDoc, arrayOf, fieldText, isObj, stepOf, textOf, textsOf } from "./doc";
import { CARDS, type CardInfo, PROTOTYPE_FORMS } from "./steps";

// A team's own edit of a card is marked, so that a later confirmation keeps the edit instead of
// replacing it with a freshly rendered card.
export const EDITED_MARK = "data-velk-edited";

const PENDING = "待补充";
const PERSONA_BOARDS = ["用户描述", "目标和需求", "行为与偏好", "痛点和挑战", "动机", "影响因素"];
const FEEDBACK_QUADRANTS: [string, string][] = [
  ["positive", "做得好的地方"],
  ["negative", "需要核对的地方"],
  ["question", "新的疑问"],
  ["newIdea", "新的点子"],
];

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function value(text: string): string {
  return text.trim() === "" ? `<span class="card-pending">${PENDING}</span>` : escapeHtml(text);
}

function lines(text: string): string[] {
  return text.split("\n").map((line) => line.trim()).filter((line) => line !== "");
}

function row(label: string, text: string): string {
  return `<div class="card-row"><div class="card-label">${escapeHtml(label)}</div><div class="card-value">${value(text)}</div></div>`;
}

function list(items: string[]): string {
  if (items.length === 0) return `<p class="card-pending">${PENDING}</p>`;
  return `<ol class="card-list">${items.map((item) => `<li>${escapeHtml(item)}</li>`).join("")}</ol>`;
}

function image(dataUrl: string, alt: string): string {
  if (!/^data:image\//.test(dataUrl)) return "";
  return `<img class="card-image" alt="${escapeHtml(alt)}" src="${escapeHtml(dataUrl)}" />`;
}

function frame(card: CardInfo, body: string): string {
  return `<article class="velk-card" data-card="${card.label}"><header class="card-head"><span class="card-code">${card.label}</span><h3>${escapeHtml(card.name)}</h3></header><div class="card-body">${body}</div></article>`;
}

function textList(value: unknown): string[] {
  if (typeof value === "string") return lines(value);
  return textsOf(value).map((item) => item.trim()).filter((item) => item !== "");
}

function chosenTopic(doc: WorkshopDoc): string {
  return textOf(stepOf(doc, 0).chosen);
}

function topicCard(doc: WorkshopDoc): string {
  const step = stepOf(doc, 0);
  return [
    `<p class="card-lead">${value(chosenTopic(doc))}</p>`,
    row("目标用户", fieldText(step, "目标用户")),
    row("具体场景", fieldText(step, "具体场景")),
    row("遇到的问题", fieldText(step, "遇到的问题")),
  ].join("");
}

function guideCard(doc: WorkshopDoc): string {
  const step = stepOf(doc, 1);
  const draft = isObj(step.guideDraft) ? step.guideDraft : {};
  const fields = isObj(step.fields) ? step.fields : {};
  const main = textList(fields["主要问题"] ?? draft["主要问题"]);
  const follow = textList(fields["扩展问题"] ?? draft["扩展问题"]);
  return [
    row("本轮命题", chosenTopic(doc)),
    row("访谈对象", fieldText(step, "访谈对象")),
    row("想了解什么", fieldText(step, "想了解什么")),
    `<div class="card-columns"><section><h4>主要问题</h4>${list(main)}</section><section><h4>扩展问题</h4>${list(follow)}</section></div>`,
  ].join("");
}

function discoveryCard(doc: WorkshopDoc): string {
  const step = stepOf(doc, 1);
  return [
    `<blockquote class="card-quote">${value(fieldText(step, "一句原话"))}</blockquote>`,
    row("受访者", fieldText(step, "访谈对象")),
    row("当时情境", fieldText(step, "当时情境")),
    row("观察到的行为", fieldText(step, "观察到的行为")),
    image(textOf(step.discoveryPhoto), "现场照片"),
  ].join("");
}

function personaCard(doc: WorkshopDoc): string {
  const step = stepOf(doc, 2);
  const persona: Obj = isObj(step.personaDetails) ? step.personaDetails : {};
  const boards = PERSONA_BOARDS.map(
    (board) =>
      `<section class="card-board"><h4>${escapeHtml(board)}</h4><ul>${textsOf(persona[board])
        .map((note) => `<li class="card-note">${escapeHtml(note)}</li>`)
        .join("")}</ul></section>`,
  ).join("");
  return [
    `<p class="card-lead">${value(fieldText(step, "画像名称"))}</p>`,
    `<div class="card-tags"><span>职位：${value(textOf(persona["职位"]))}</span><span>行业：${value(textOf(persona["行业"]))}</span><span>区域：${value(textOf(persona["区域"]))}</span></div>`,
    row("画像侧重点", textOf(step.personaChosen)),
    `<div class="card-boards">${boards}</div>`,
  ].join("");
}

function hmwCard(doc: WorkshopDoc): string {
  const step = stepOf(doc, 2);
  return [
    `<p class="card-lead">${value(textOf(step.hmwChoice))}</p>`,
    row("HMW 原稿", textOf(step.hmwOriginal)),
    row("目标用户", fieldText(step, "目标用户")),
    row("具体场景", fieldText(step, "具体场景")),
    row("核心阻碍", fieldText(step, "核心阻碍")),
    row("期望结果", fieldText(step, "期望结果")),
  ].join("");
}

export function voteCount(votes: unknown, idea: string): number {
  if (!isObj(votes)) return 0;
  const count = votes[idea];
  return typeof count === "number" && Number.isFinite(count) ? count : 0;
}

function ideaCard(doc: WorkshopDoc): string {
  const step = stepOf(doc, 3);
  const ideas = isObj(step.ideas) ? step.ideas : {};
  const winner = fieldText(step, "一句话点子");
  return [
    `<p class="card-lead">${value(winner)}</p>`,
    row("改造起点", textOf(ideas.seed)),
    row("得票", winner.trim() === "" ? "" : String(voteCount(ideas.votes, winner))),
    row("使用过程", fieldText(step, "使用过程")),
    row("最想验证什么", fieldText(step, "最想验证什么")),
  ].join("");
}

export function prototypeFormName(form: unknown): string {
  if (typeof form !== "number" || !Number.isInteger(form)) return "";
  return PROTOTYPE_FORMS[form] ?? PROTOTYPE_FORMS[2];
}

function prototypeCard(doc: WorkshopDoc): string {
  const step = stepOf(doc, 4);
  const panels = arrayOf(step.storyboardPanels).filter(isObj);
  const storyboard =
    panels.length === 0
      ? ""
      : `<div class="card-storyboard">${panels
          .map(
            (panel) =>
              `<div class="card-panel"><strong>${escapeHtml(textOf(panel.title))}</strong><span>${escapeHtml(textOf(panel.desc))}</span></div>`,
          )
          .join("")}</div>${step.storyApproved === true ? '<p class="card-stamp">✓ 故事板已定稿</p>' : ""}`;
  return [
    row("原型形式", prototypeFormName(step.prototypeImage)),
    row("原型用途", fieldText(step, "原型用途")),
    row("展示图说明", fieldText(step, "展示图说明")),
    image(textOf(step.customPrototypeImage), "原型展示图"),
    storyboard,
  ].join("");
}

function testQuestionsCard(doc: WorkshopDoc): string {
  const step = stepOf(doc, 5);
  const idea = fieldText(stepOf(doc, 3), "一句话点子");
  const usage = fieldText(stepOf(doc, 3), "使用过程");
  const questions = [
    `第一眼看到这个原型，你觉得它是用来做什么的？`,
    usage.trim() === "" ? "完成整个使用过程时，哪一步最让你犹豫？" : `按「${usage.trim()}」操作时，哪一步最让你犹豫？`,
    "有没有哪里和你平时的做法不一样？",
    "如果明天就能用，你最希望先改掉哪一点？",
  ];
  return [row("测试目标", fieldText(step, "测试目标")), row("测试的点子", idea), `<h4>现场提问</h4>${list(questions)}`].join("");
}

function feedbackCard(doc: WorkshopDoc): string {
  const grid = stepOf(doc, 5).feedbackGrid;
  const cells = isObj(grid) ? grid : {};
  return `<div class="card-grid">${FEEDBACK_QUADRANTS.map(
    ([key, label]) => `<section class="card-cell"><h4>${escapeHtml(label)}</h4><p>${value(textOf(cells[key]))}</p></section>`,
  ).join("")}</div>`;
}

function iterationCard(doc: WorkshopDoc): string {
  const step = stepOf(doc, 5);
  return [
    row("本轮 HMW", textOf(stepOf(doc, 2).hmwChoice)),
    row("测试的点子", fieldText(stepOf(doc, 3), "一句话点子")),
    row("测试目标", fieldText(step, "测试目标")),
    row("现场反馈", fieldText(step, "现场反馈")),
    row("本轮改进", fieldText(step, "本轮改进")),
  ].join("");
}

const RENDERERS: ((doc: WorkshopDoc) => string)[] = [
  topicCard,
  guideCard,
  discoveryCard,
  personaCard,
  hmwCard,
  ideaCard,
  prototypeCard,
  testQuestionsCard,
  feedbackCard,
  iterationCard,
];

export function renderCard(doc: WorkshopDoc, slot: number): string {
  return frame(CARDS[slot], RENDERERS[slot](doc));
}

export function isEdited(html: string | null): boolean {
  return html !== null && html.includes(EDITED_MARK);
}

// What the page shows and sends for a slot: the team's own edit when there is one, else the
// card as the current step data renders it.
export function currentCard(doc: WorkshopDoc, slot: number, saved: string | null): string {
  return isEdited(saved) ? (saved as string) : renderCard(doc, slot);
}

// Stored card HTML comes back from the server and may have been typed by anyone at the table;
// it is shown without scripts, frames or event handlers.
export function sanitizeCardHtml(html: string): string {
  const parsed = new DOMParser().parseFromString(`<div>${html}</div>`, "text/html");
  const root = parsed.body.firstElementChild;
  if (!root) return "";
  root.querySelectorAll("script, iframe, object, embed, link, meta, style, form").forEach((node) => node.remove());
  root.querySelectorAll("*").forEach((node) => {
    for (const attribute of Array.from(node.attributes)) {
      const name = attribute.name.toLowerCase();
      const unsafeUrl = (name === "src" || name === "href") && /^\s*javascript:/i.test(attribute.value);
      if (name.startsWith("on") || unsafeUrl) node.removeAttribute(attribute.name);
    }
  });
  return root.innerHTML;
}
