import { type WorkshopDoc, arrayOf, fieldText, fieldsOf, isObj, notesOf, photosOf, savedCard, stepOf, textOf } from "./doc";

export const STEP_TITLES = [
  "第 01 步 · 理解与提出问题",
  "第 02 步 · 共情用户",
  "第 03 步 · 综合与定义",
  "第 04 步 · 创意发散",
  "第 05 步 · 制作原型",
  "第 06 步 · 测试与迭代",
];
export const REPORT_TITLE = "第 07 步 · 项目报告";
export const REPORT_STEP = 6;
// The index of each working step, named by the number the page shows.
export const STEP_01 = 0;
export const STEP_02 = 1;
export const STEP_03 = 2;
export const STEP_04 = 3;
export const STEP_05 = 4;
export const STEP_06 = 5;

export const STEP_FIELDS: string[][] = [
  ["目标用户", "具体场景", "遇到的问题"],
  ["访谈对象", "想了解什么"],
  ["画像名称", "核心需求", "目标用户", "具体场景", "核心阻碍", "期望结果"],
  ["一句话点子", "使用过程", "最想验证什么"],
  ["原型用途", "展示图说明"],
  ["测试目标", "现场反馈", "本轮改进"],
];

// Step 05's prototype forms, in the order of the server's form index.
export const PROTOTYPE_FORMS = ["界面草图原型", "实物/服务流程原型", "九宫格故事板原型"];

export interface CardInfo {
  slot: number;
  label: string;
  name: string;
  step: number;
}

export const CARDS: CardInfo[] = [
  { slot: 0, label: "1-1", name: "问题方向卡", step: 0 },
  { slot: 1, label: "2-1", name: "访谈提纲", step: 1 },
  { slot: 2, label: "2-2", name: "人物发现卡", step: 1 },
  { slot: 3, label: "3-1", name: "用户画像卡", step: 2 },
  { slot: 4, label: "3-2", name: "HMW 卡", step: 2 },
  { slot: 5, label: "4-1", name: "点子描述单", step: 3 },
  { slot: 6, label: "5-1", name: "原型说明卡", step: 4 },
  { slot: 7, label: "6-1", name: "测试问题清单", step: 5 },
  { slot: 8, label: "6-2", name: "四格反馈表", step: 5 },
  { slot: 9, label: "6-3", name: "迭代记录卡", step: 5 },
];

export function cardsOfStep(step: number): CardInfo[] {
  return CARDS.filter((card) => card.step === step);
}

// The same lock rule the server applies; the page only uses it to show which steps are open.
// Entering a step still asks the server, whose answer is the one that counts.
export function earlierStepsConfirmed(doc: WorkshopDoc | null, index: number): boolean {
  if (index === STEP_01 || index === REPORT_STEP) return true;
  const steps = arrayOf(doc?.steps);
  const upTo = Math.min(index, REPORT_STEP);
  for (let i = 0; i < upTo; i += 1) {
    const step = steps[i];
    if (!isObj(step) || step.confirmed !== true) return false;
  }
  return true;
}

export function allStepsConfirmed(doc: WorkshopDoc | null): boolean {
  return STEP_TITLES.every((_, index) => stepOf(doc, index).confirmed === true);
}

export type StepState = "confirmed" | "review" | "open" | "locked";

// The fields the server copies into a step from confirmed earlier steps when it is entered:
// [source step, source field, field of this step].
const PREFILLED: Record<number, [number, string, string][]> = {
  [STEP_03]: [
    [STEP_01, "目标用户", "目标用户"],
    [STEP_01, "具体场景", "具体场景"],
  ],
  [STEP_06]: [[STEP_04, "最想验证什么", "测试目标"]],
};

// Whether the team has done anything in a step: said or pressed something there, kept a card,
// a photo or a discussion, or written a field that is more than the copy from an earlier step.
// A step holding only those copies has nothing of the team's to review.
export function workedIn(doc: WorkshopDoc | null, index: number): boolean {
  const step = stepOf(doc, index);
  if (notesOf(step).length || photosOf(step).length || arrayOf(step.activityLogs).length) return true;
  if (cardsOfStep(index).some((card) => savedCard(doc, card.slot) !== null)) return true;
  const copies = PREFILLED[index] ?? [];
  return Object.entries(fieldsOf(step)).some(([name, value]) => {
    const copy = copies.find(([, , target]) => target === name);
    return !copy || textOf(value).trim() !== fieldText(stepOf(doc, copy[0]), copy[1]).trim();
  });
}

export function stepState(doc: WorkshopDoc | null, index: number): StepState {
  const step = stepOf(doc, index);
  // A step marked for review says so even while an earlier step is reopened: the team should
  // see what a change upstream has touched.
  if (step.needsReview === true && workedIn(doc, index)) return "review";
  if (!earlierStepsConfirmed(doc, index)) return "locked";
  if (step.confirmed === true) return "confirmed";
  return "open";
}

export const STATE_LABELS: Record<StepState, string> = {
  confirmed: "已确认",
  review: "需复核",
  open: "可进行",
  locked: "未解锁",
};

export function missingFields(doc: WorkshopDoc | null, index: number): string[] {
  const fields = stepOf(doc, index).fields;
  const values = isObj(fields) ? fields : {};
  return (STEP_FIELDS[index] ?? []).filter((name) => {
    const value = values[name];
    return typeof value !== "string" || value.trim() === "";
  });
}

export function stepNumber(index: number): string {
  return `第 0${index + 1} 步`;
}
