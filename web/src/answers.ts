// What the page and its answer reader (answers.worker.ts) share: the words for a refusal or a
// lost connection, and the messages between the two.
//
// A workshop's answer carries the whole document, photos included as data URLs: tens of
// megabytes. Reading and parsing that on the page's own thread would freeze typing for a good
// part of a second, so a worker reads it. Handing the parsed document over would still copy
// every photo into the page again on each save, so long texts cross once: the worker numbers
// each long text it hands over, and afterwards sends only the number where the same text
// comes back. Both sides keep the same table; the worker alone decides what leaves it.

// The browser's own words for a lost connection ("Failed to fetch") mean nothing to a class.
export const CONNECTION_FAILED = "无法连接本地服务：请确认运行 Velk 的电脑开着、Velk 仍在运行（必要时重新启动 Velk）。已输入的内容都保留在本页，服务恢复后本提示会自动消失。";
const EMPTY_ERROR_REPLY = "服务返回了错误状态 ";

export async function errorText(response: Response): Promise<string> {
  const body = await response.text();
  try {
    const parsed = JSON.parse(body) as { error?: unknown };
    if (parsed && typeof parsed.error === "string") return parsed.error;
  } catch {
    // Not JSON: the router's refusals are plain text and are shown as they are.
  }
  return body.trim() !== "" ? body : `${EMPTY_ERROR_REPLY}${response.status}`;
}

export function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

// Texts from this length on cross between worker and page only once.
export const LONG_TEXT = 64 * 1024;

export type Path = (string | number)[];

export interface Ask {
  id: number;
  method: string;
  path: string;
  body?: string;
}

// Per request, in this order: "accepted" once the status says the server did what was asked,
// then "answer" with the parsed body; or one of "refused" (an error status, with the server's
// words), "failed" (no connection, or it broke while the body arrived) and "unreadable" (a body
// that is not JSON).
export type Told =
  | { kind: "ready" }
  | { kind: "accepted"; id: number }
  | ({ kind: "answer"; id: number; value: unknown } & Lifted)
  | { kind: "refused"; id: number; status: number; text: string }
  | { kind: "failed"; id: number }
  | { kind: "unreadable"; id: number; text: string };

export interface Lifted {
  long: [Path, number][];
  fresh: [number, string][];
  drop: number[];
}

// Asks the server and tells each stage as it comes; `lift` takes the long texts out of the
// parsed body (the worker's table) or leaves them in (the page reading for itself).
export async function fetchAnswer(ask: Ask, tell: (message: Told) => void, lift: (value: unknown) => Lifted): Promise<void> {
  let response: Response;
  try {
    response = await fetch(ask.path, {
      method: ask.method,
      headers: ask.body === undefined ? undefined : { "Content-Type": "application/json" },
      body: ask.body,
    });
  } catch {
    tell({ kind: "failed", id: ask.id });
    return;
  }
  if (!response.ok) {
    let text: string;
    try {
      text = await errorText(response);
    } catch {
      text = CONNECTION_FAILED;
    }
    tell({ kind: "refused", id: ask.id, status: response.status, text });
    return;
  }
  tell({ kind: "accepted", id: ask.id });
  let body: string;
  try {
    body = await response.text();
  } catch {
    tell({ kind: "failed", id: ask.id });
    return;
  }
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch (fault) {
    tell({ kind: "unreadable", id: ask.id, text: messageOf(fault) });
    return;
  }
  tell({ kind: "answer", id: ask.id, value, ...lift(value) });
}

export const KEEP_LONG_TEXTS = (): Lifted => ({ long: [], fresh: [], drop: [] });

// The worker's side: takes the long texts out of a parsed answer, in place, and says where
// they were. A text stays in the table while one of the last two answers that carried long
// texts used it: a deleted photo or a workshop left behind goes, and an answer without photos
// in between (a new, empty workshop) does not empty the table.
export class LongTextSender {
  private readonly numberOf = new Map<string, number>();
  private readonly textOf = new Map<number, string>();
  private readonly lastUsed = new Map<number, number>();
  private nextNumber = 1;
  private answers = 0;

  lift(value: unknown): Lifted {
    const long: [Path, number][] = [];
    const fresh: [number, string][] = [];
    const path: Path = [];
    const visit = (holder: Record<string | number, unknown>, key: string | number) => {
      const item = holder[key];
      if (typeof item === "string") {
        // A "__proto__" member stays in place: putting it back by assignment is not safe.
        if (item.length < LONG_TEXT || key === "__proto__") return;
        let number = this.numberOf.get(item);
        if (number === undefined) {
          number = this.nextNumber++;
          this.numberOf.set(item, number);
          this.textOf.set(number, item);
          fresh.push([number, item]);
        }
        long.push([[...path, key], number]);
        holder[key] = "";
      } else if (item !== null && typeof item === "object") {
        path.push(key);
        walk(item as Record<string | number, unknown>);
        path.pop();
      }
    };
    const walk = (node: Record<string | number, unknown>) => {
      if (Array.isArray(node)) for (let at = 0; at < node.length; at += 1) visit(node, at);
      else for (const key of Object.keys(node)) visit(node, key);
    };
    if (value !== null && typeof value === "object") walk(value as Record<string | number, unknown>);

    const drop: number[] = [];
    if (long.length > 0) {
      this.answers += 1;
      for (const [, number] of long) this.lastUsed.set(number, this.answers);
      for (const [number, used] of this.lastUsed) {
        if (used >= this.answers - 1) continue;
        this.lastUsed.delete(number);
        this.numberOf.delete(this.textOf.get(number) as string);
        this.textOf.delete(number);
        drop.push(number);
      }
    }
    return { long, fresh, drop };
  }
}

// The page's side: the same table, kept from what the worker says, and every long text put
// back where it was taken out. Every lifted answer must pass through here, in order, even one
// nobody waits for any more.
export class LongTextTable {
  private readonly texts = new Map<number, string>();

  get size(): number {
    return this.texts.size;
  }

  restore(value: unknown, lifted: Lifted): void {
    for (const [number, text] of lifted.fresh) this.texts.set(number, text);
    try {
      for (const [path, number] of lifted.long) {
        const text = this.texts.get(number);
        if (text === undefined) throw new Error(`long text ${number} is not in the page's table`);
        let holder = value as Record<string | number, unknown>;
        for (const key of path.slice(0, -1)) holder = holder[key] as Record<string | number, unknown>;
        holder[path[path.length - 1]] = text;
      }
    } finally {
      for (const number of lifted.drop) this.texts.delete(number);
    }
  }
}
