// The worker hands each long text (a photo's data URL) to the page once and afterwards only its
// number. A slip here would show one photo in place of another, lose a photo, or let the page's
// table grow with every photo ever seen; none of that would be plain in the browser.
import { describe, expect, test } from "vitest";
import { LONG_TEXT, LongTextSender, LongTextTable } from "../src/answers";

const photo = (seed: string) => `data:image/png;base64,${seed.repeat(Math.ceil(LONG_TEXT / seed.length) + 1)}`;
const P1 = photo("aaaa");
const P2 = photo("bbbb");
const P3 = photo("cccc");

const workshop = (id: string, photos: string[], extra: Record<string, unknown> = {}) => ({
  workshop: {
    id,
    title: "校园食堂",
    steps: [{ fields: { 目标用户: "高一新生" }, boardPhotos: photos.map((dataUrl, at) => ({ id: `p${at}`, dataUrl, caption: "" })) }, { fields: {} }],
    ...extra,
  },
});

// One answer as it travels: the worker parses its own copy and lifts the long texts out, the
// message is cloned across, and the page puts them back.
function pass(sender: LongTextSender, table: LongTextTable, answer: unknown) {
  const parsed: unknown = JSON.parse(JSON.stringify(answer));
  const lifted = sender.lift(parsed);
  const message = structuredClone({ value: parsed, ...lifted });
  const crossed = message.fresh.reduce((sum, [, text]) => sum + text.length, 0);
  table.restore(message.value, message);
  return { value: message.value, crossed, fresh: lifted.fresh.length, dropped: lifted.drop.length };
}

describe("long texts between the worker and the page", () => {
  test("a sequence of answers arrives whole, each photo crossing once, and photos no longer used leave both tables", () => {
    const sender = new LongTextSender();
    const table = new LongTextTable();
    const steps: { answer: unknown; fresh: number; dropped: number; tableSize: number }[] = [
      { answer: workshop("ws-1", [P1, P2]), fresh: 2, dropped: 0, tableSize: 2 },
      // A field saved: the same photos come back and only their numbers cross.
      { answer: workshop("ws-1", [P1, P2], { updatedAt: "1" }), fresh: 0, dropped: 0, tableSize: 2 },
      // An answer without photos in between keeps the table as it is.
      { answer: { ok: true, activeModel: "" }, fresh: 0, dropped: 0, tableSize: 2 },
      // P1 deleted, P3 uploaded; P1 is kept for one more answer.
      { answer: workshop("ws-1", [P2, P3]), fresh: 1, dropped: 0, tableSize: 3 },
      { answer: workshop("ws-1", [P2, P3]), fresh: 0, dropped: 1, tableSize: 2 },
      // The same photo twice in one answer, and one in the list beside the document.
      { answer: { ...workshop("ws-1", [P3, P3]), active: { cover: P2 } }, fresh: 0, dropped: 0, tableSize: 2 },
      // Another workshop, then the dropped photo once more: it crosses again, whole.
      { answer: workshop("ws-2", [P1]), fresh: 1, dropped: 0, tableSize: 3 },
      { answer: workshop("ws-2", [P1]), fresh: 0, dropped: 2, tableSize: 1 },
    ];
    for (const [at, step] of steps.entries()) {
      const outcome = pass(sender, table, step.answer);
      expect(outcome.value, `answer ${at}`).toEqual(step.answer);
      expect([outcome.fresh, outcome.dropped, table.size], `answer ${at}`).toEqual([step.fresh, step.dropped, step.tableSize]);
    }
  });

  test("texts below the threshold stay in place, a long text at the top of an array or under __proto__ arrives intact", () => {
    const sender = new LongTextSender();
    const table = new LongTextTable();
    const short = "x".repeat(LONG_TEXT - 1);
    const shortOutcome = pass(sender, table, { text: short, list: [short] });
    expect([shortOutcome.fresh, shortOutcome.crossed]).toEqual([0, 0]);
    expect(shortOutcome.value).toEqual({ text: short, list: [short] });

    expect(pass(sender, table, [P1, [P2, { deep: [P1] }]]).value).toEqual([P1, [P2, { deep: [P1] }]]);

    const parsed = JSON.parse(`{"__proto__": "${P3}", "photo": "${P3}"}`) as Record<string, unknown>;
    const outcome = pass(sender, table, parsed);
    expect(Object.getPrototypeOf(outcome.value)).toBe(Object.prototype);
    expect(Object.getOwnPropertyDescriptor(outcome.value, "__proto__")?.value).toBe(P3);
    expect((outcome.value as Record<string, unknown>).photo).toBe(P3);
  });

  test("a page table out of step with the worker is refused, not filled with a wrong photo", () => {
    const sender = new LongTextSender();
    pass(sender, new LongTextTable(), workshop("ws-1", [P1]));
    const parsed: unknown = JSON.parse(JSON.stringify(workshop("ws-1", [P1])));
    const lifted = sender.lift(parsed);
    expect(() => new LongTextTable().restore(parsed, lifted)).toThrow(/not in the page's table/);
  });
});
