// Every call to the local server goes through here, so that each refusal reaches the team
// with the server's own words: the "error" member of a JSON reply, or the plain text the
// router answers before any handler runs. Answers are read by a worker where the browser
// has one (see answers.ts), so that a large workshop's answer never holds up typing.
import { type Ask, CONNECTION_FAILED, KEEP_LONG_TEXTS, LongTextTable, type Told, errorText, fetchAnswer, messageOf } from "./answers";
import AnswerReader from "./answers.worker?worker";

export { CONNECTION_FAILED, errorText, messageOf };

export type Json = unknown;

export class ApiError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.status = status;
  }
}

const READER_BROKE = "页面读取服务答复时出错，刚才的操作结果未知：请刷新页面后查看。";

// A request in two stages: `accepted` settles as soon as the status line says whether the
// server did what was asked (a change is stored before the server answers), `answer` once the
// whole body is read. Both reject with the same failure.
export interface Staged<T> {
  accepted: Promise<void>;
  answer: Promise<T>;
}

interface Waiting {
  ask: Ask;
  accept: () => void;
  resolve: (value: unknown) => void;
  reject: (failure: unknown) => void;
}

let reader: Worker | null | undefined;
let readerSpoke = false;
const waiting = new Map<number, Waiting>();
const longTexts = new LongTextTable();
let lastId = 0;

function told(message: Told): void {
  if (message.kind === "ready") return;
  const entry = waiting.get(message.id);
  if (message.kind === "accepted") {
    entry?.accept();
    return;
  }
  if (message.kind === "answer") {
    // Taken in even for a request nobody waits for any more: the worker counts on the page
    // holding every text it has handed over.
    try {
      longTexts.restore(message.value, message);
      entry?.resolve(message.value);
    } catch (fault) {
      entry?.reject(fault);
    }
  } else if (message.kind === "refused") {
    entry?.reject(new ApiError(message.status, message.text));
  } else if (message.kind === "failed") {
    entry?.reject(new ApiError(0, CONNECTION_FAILED));
  } else {
    entry?.reject(new Error(message.text));
  }
  waiting.delete(message.id);
}

function answerReader(): Worker | null {
  if (reader !== undefined) return reader;
  reader = null;
  if (typeof Worker === "undefined") return null;
  try {
    const worker = new AnswerReader();
    worker.onmessage = (event: MessageEvent<Told>) => {
      readerSpoke = true;
      told(event.data);
    };
    worker.onerror = () => {
      // A reader that never started (its script could not be loaded) has sent nothing: its
      // requests go out from the page itself. One that broke later may have sent them, so they
      // are not sent twice; the team is told to look.
      const stranded = [...waiting.values()];
      waiting.clear();
      reader = null;
      worker.terminate();
      for (const entry of stranded) {
        if (readerSpoke) entry.reject(new Error(READER_BROKE));
        else fetchHere(entry);
      }
    };
    reader = worker;
  } catch {
    reader = null;
  }
  return reader;
}

// Without a worker the page reads for itself, through the same steps.
function fetchHere(entry: Waiting): void {
  waiting.set(entry.ask.id, entry);
  fetchAnswer(entry.ask, told, KEEP_LONG_TEXTS).catch((fault: unknown) => {
    told({ kind: "unreadable", id: entry.ask.id, text: messageOf(fault) });
  });
}

export function requestInStages<T>(method: string, path: string, body?: Json): Staged<T> {
  const ask: Ask = { id: ++lastId, method, path, body: body === undefined ? undefined : JSON.stringify(body) };
  let accept!: () => void;
  let resolve!: (value: unknown) => void;
  let reject!: (failure: unknown) => void;
  let failAccepted!: (failure: unknown) => void;
  const accepted = new Promise<void>((done, fail) => {
    accept = done;
    failAccepted = fail;
  });
  const answer = new Promise<T>((done, fail) => {
    resolve = done as (value: unknown) => void;
    reject = (failure) => {
      failAccepted(failure);
      fail(failure);
    };
  });
  // Whoever needs only one of the two stages must not see the other reported as unhandled.
  accepted.catch(() => undefined);
  answer.catch(() => undefined);
  const entry: Waiting = { ask, accept, resolve, reject };
  const worker = answerReader();
  if (worker) {
    waiting.set(ask.id, entry);
    worker.postMessage(ask);
  } else {
    fetchHere(entry);
  }
  return { accepted, answer };
}

export function request<T>(method: string, path: string, body?: Json): Promise<T> {
  return requestInStages<T>(method, path, body).answer;
}

export function isConnectionFailure(failure: unknown): boolean {
  return failure instanceof ApiError && failure.status === 0;
}
