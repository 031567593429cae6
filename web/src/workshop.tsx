// One place that holds the open workshop and runs every request against it, so that busy
// progress, refusals and the document after each change are handled the same way everywhere.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { type Staged, isConnectionFailure, messageOf, request, requestInStages } from "./api";
import { type Obj, type WorkshopDoc, type WorkshopSummary, engineOf } from "./doc";
import { engineStatus } from "./engines/api";
import { afterPress } from "./pressed";

export interface Busy {
  label: string;
  startedAt: number;
}

export interface MessageReply {
  reply: string;
  aiPowered: boolean;
  generateDiscoveryCard?: boolean;
  workshop: WorkshopDoc;
}

// A box whose text is not yet stored registers how to store it, so that an action reading
// typed text can first store everything that is still only in the page.
export type Flush = () => Promise<boolean>;

export interface EngineState {
  model: string;
  ok: boolean;
  activeModel: string;
  message: string;
}

// The local templates answer whenever no model is configured or the configured one does not
// answer; the page says so wherever the team types.
export function templatesInUse(engine: EngineState | null): boolean {
  return !engine || engine.model.trim() === "" || !engine.ok || engine.activeModel !== engine.model;
}

interface WorkshopContextValue {
  engine: EngineState | null;
  doc: WorkshopDoc | null;
  workshops: WorkshopSummary[];
  busy: Busy | null;
  error: string | null;
  notice: string | null;
  online: boolean;
  setError: (text: string | null) => void;
  setNotice: (text: string | null) => void;
  adopt: (doc: WorkshopDoc, workshops?: WorkshopSummary[]) => void;
  setWorkshops: (list: WorkshopSummary[]) => void;
  run: <T>(label: string, job: () => Promise<T>, flushFirst?: boolean) => Promise<T | undefined>;
  action: (step: number, action: string, payload?: Obj | ((doc: WorkshopDoc) => Obj), label?: string) => Promise<WorkshopDoc | undefined>;
  message: (step: number, text: string) => Promise<MessageReply | undefined>;
  // Quiet variants for saving one box: no busy bar, no page-wide error; the box shows both.
  // Each names its workshop: a box of one workshop may store its text after another was opened.
  // Both settle once the server's status says the text is stored.
  saveAction: (workshopId: string, step: number, action: string, payload?: Obj) => Promise<void>;
  saveRequest: (workshopId: string, method: string, rest: string, body: unknown) => Promise<void>;
  saveMessage: (workshopId: string, step: number, text: string) => Promise<MessageReply>;
  registerFlush: (flush: Flush) => () => void;
  // The document as of the latest answer, for code that runs on after an await.
  current: () => WorkshopDoc | null;
  flushAll: () => Promise<boolean>;
}

const WorkshopContext = createContext<WorkshopContextValue | null>(null);

export function workshopPath(doc: WorkshopDoc, rest = ""): string {
  return `/api/workshops/${encodeURIComponent(doc.id)}${rest}`;
}

const SENDING_ACTION = "正在保存…";
const SENDING_MESSAGE = "引导师正在回复…";
const SAVING_INPUT = "正在保存输入…";
export const UNSAVED_INPUT = "有输入未能保存，请先处理输入框旁的提示，再继续。";
const HEALTH_EVERY_MS = 2500;
const ENGINE_EVERY_MS = 20_000;
const HEALTH_TIMEOUT_MS = 4000;

export function WorkshopProvider({ children }: { children: ReactNode }) {
  const [doc, setDoc] = useState<WorkshopDoc | null>(null);
  const [workshops, setWorkshops] = useState<WorkshopSummary[]>([]);
  const [busy, setBusy] = useState<Busy | null>(null);
  const [error, setErrorState] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [online, setOnline] = useState(true);
  const docRef = useRef<WorkshopDoc | null>(null);
  // Requests can overlap (a transcript autosave during a long model turn); the wait is shown
  // until the last of them has answered.
  const pending = useRef<Busy[]>([]);
  // Changes of one workshop run one after another: the server answers each with the whole
  // document, and a later answer must never be overtaken by an earlier one.
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const flushes = useRef(new Set<Flush>());
  const connectionError = useRef(false);
  const onlineRef = useRef(true);

  const setError = useCallback((text: string | null) => {
    connectionError.current = false;
    setErrorState(text);
  }, []);

  const noteFailure = useCallback((failure: unknown) => {
    if (isConnectionFailure(failure)) {
      onlineRef.current = false;
      setOnline(false);
    }
  }, []);

  const enqueue = useCallback(<T,>(job: () => Promise<T>): Promise<T> => {
    const next = queue.current.then(job, job);
    queue.current = next.catch(() => undefined);
    return next;
  }, []);

  // The document counts at once for every request that follows; the page shows it once a press
  // of the pointer in progress is over, so that the click lands where it was aimed.
  const showLatest = useCallback(() => setDoc(docRef.current), []);
  const adopt = useCallback(
    (next: WorkshopDoc, list?: WorkshopSummary[]) => {
      docRef.current = next;
      afterPress(showLatest);
      if (list) setWorkshops(list);
    },
    [showLatest],
  );

  const registerFlush = useCallback((flush: Flush) => {
    flushes.current.add(flush);
    return () => {
      flushes.current.delete(flush);
    };
  }, []);

  const flushBoxes = useCallback(async () => (await Promise.all([...flushes.current].map((flush) => flush()))).every(Boolean), []);

  // With flushFirst, what is still typed in a box is stored before the job runs, while the
  // busy bar already shows the job: the job reads the workshop as stored.
  const run = useCallback(
    async <T,>(label: string, job: () => Promise<T>, flushFirst = false): Promise<T | undefined> => {
      const entry = { label, startedAt: Date.now() };
      pending.current = [...pending.current, entry];
      setBusy(pending.current[0]);
      setError(null);
      try {
        if (flushFirst && !(await flushBoxes())) {
          setErrorState(UNSAVED_INPUT);
          return undefined;
        }
        return await enqueue(job);
      } catch (failure) {
        noteFailure(failure);
        setErrorState(messageOf(failure));
        connectionError.current = isConnectionFailure(failure);
        return undefined;
      } finally {
        pending.current = pending.current.filter((item) => item !== entry);
        setBusy(pending.current[0] ?? null);
      }
    },
    [enqueue, flushBoxes, noteFailure, setError],
  );

  const flushAll = useCallback(async () => (await run(SAVING_INPUT, async () => true, true)) === true, [run]);

  const action = useCallback(
    async (step: number, name: string, payload: Obj | ((doc: WorkshopDoc) => Obj) = {}, label = SENDING_ACTION) => {
      if (!docRef.current) return undefined;
      // Every step action reads the step as stored, so what is still typed in a box goes first.
      const reply = await run(
        label,
        () => {
          const current = docRef.current as WorkshopDoc;
          const body = typeof payload === "function" ? payload(current) : payload;
          return request<{ workshop: WorkshopDoc }>("POST", workshopPath(current, `/steps/${step}/action`), { action: name, ...body });
        },
        true,
      );
      if (reply) adopt(reply.workshop);
      return reply?.workshop;
    },
    [adopt, run],
  );

  const message = useCallback(
    async (step: number, text: string) => {
      if (!docRef.current) return undefined;
      const reply = await run(
        SENDING_MESSAGE,
        () => request<MessageReply>("POST", workshopPath(docRef.current as WorkshopDoc, `/steps/${step}/message`), { message: text }),
        true,
      );
      if (reply) adopt(reply.workshop);
      return reply;
    },
    [adopt, run],
  );

  // A box's text counts as stored as soon as the server's status says so (it stores before it
  // answers); the document that follows is taken in afterwards, in turn with every other
  // answer. Should that document not arrive, the workshop is read again.
  const quiet = useCallback(
    <T extends { workshop: WorkshopDoc }>(workshopId: string, method: string, rest: string, body: unknown): Staged<T> => {
      let accept!: () => void;
      let refuse!: (failure: unknown) => void;
      const accepted = new Promise<void>((done, fail) => {
        accept = done;
        refuse = fail;
      });
      accepted.catch(() => undefined);
      let wasAccepted = false;
      const answer = enqueue(async () => {
        const asked = requestInStages<T>(method, workshopPath({ id: workshopId }, rest), body);
        asked.accepted.then(() => {
          wasAccepted = true;
          accept();
        }, refuse);
        const reply = await asked.answer;
        if (docRef.current?.id === workshopId) adopt(reply.workshop);
        return reply;
      });
      answer.catch((failure: unknown) => {
        noteFailure(failure);
        refuse(failure);
        if (!wasAccepted) return;
        void enqueue(() => request<{ workshop: WorkshopDoc }>("GET", workshopPath({ id: workshopId })))
          .then((reply) => {
            if (docRef.current?.id === workshopId) adopt(reply.workshop);
          })
          .catch(noteFailure);
      });
      return { accepted, answer };
    },
    [adopt, enqueue, noteFailure],
  );

  const saveAction = useCallback(
    (workshopId: string, step: number, name: string, payload: Obj = {}) =>
      quiet<{ workshop: WorkshopDoc }>(workshopId, "POST", `/steps/${step}/action`, { action: name, ...payload }).accepted,
    [quiet],
  );
  const saveRequest = useCallback(
    (workshopId: string, method: string, rest: string, body: unknown) => quiet<{ workshop: WorkshopDoc }>(workshopId, method, rest, body).accepted,
    [quiet],
  );
  // A message is a turn of the conversation: what it stored shows only in its answer.
  const saveMessage = useCallback(
    (workshopId: string, step: number, text: string) => quiet<MessageReply>(workshopId, "POST", `/steps/${step}/message`, { message: text }).answer,
    [quiet],
  );

  // The server is polled while the page is open, so that a stopped server is noticed within
  // seconds, not only when the team next presses a button; when it answers again, whatever
  // could not be stored meanwhile is stored now.
  useEffect(() => {
    let stopped = false;
    const check = async () => {
      let healthy = false;
      try {
        const reply = await fetch("/api/health", { cache: "no-store", signal: AbortSignal.timeout(HEALTH_TIMEOUT_MS) });
        healthy = reply.ok;
      } catch {
        healthy = false;
      }
      if (stopped) return;
      const was = onlineRef.current;
      onlineRef.current = healthy;
      setOnline(healthy);
      if (healthy && !was) {
        if (connectionError.current) {
          connectionError.current = false;
          setErrorState(null);
        }
        void Promise.all([...flushes.current].map((flush) => flush()));
      }
    };
    const timer = window.setInterval(() => void check(), HEALTH_EVERY_MS);
    return () => {
      stopped = true;
      window.clearInterval(timer);
    };
  }, []);

  const current = useCallback(() => docRef.current, []);

  // The header shows whether the configured model really answers, not only its name.
  const [engine, setEngine] = useState<EngineState | null>(null);
  const engineConfig = doc ? engineOf(doc) : null;
  const engineModel = engineConfig?.model ?? "";
  const enginePort = engineConfig?.port ?? null;
  const hasDoc = doc !== null;
  useEffect(() => {
    if (!hasDoc) return;
    let stopped = false;
    const probe = async () => {
      if (engineModel.trim() === "") {
        setEngine({ model: engineModel, ok: false, activeModel: "", message: "" });
        return;
      }
      try {
        const status = await engineStatus<{ ok?: unknown; activeModel?: unknown; message?: unknown }>("llm", enginePort, engineModel);
        if (stopped) return;
        setEngine({
          model: engineModel,
          ok: status.ok === true,
          activeModel: typeof status.activeModel === "string" ? status.activeModel : "",
          message: typeof status.message === "string" ? status.message : "",
        });
      } catch {
        // The server itself is away; the connection notice says so.
      }
    };
    void probe();
    const timer = window.setInterval(() => void probe(), ENGINE_EVERY_MS);
    return () => {
      stopped = true;
      window.clearInterval(timer);
    };
  }, [hasDoc, engineModel, enginePort]);

  const value = useMemo(
    () => ({
      engine,
      current,
      doc,
      workshops,
      busy,
      error,
      notice,
      online,
      setError,
      setNotice,
      adopt,
      setWorkshops,
      run,
      action,
      message,
      saveAction,
      saveRequest,
      saveMessage,
      registerFlush,
      flushAll,
    }),
    [engine, current, doc, workshops, busy, error, notice, online, setError, adopt, run, action, message, saveAction, saveRequest, saveMessage, registerFlush, flushAll],
  );
  return <WorkshopContext.Provider value={value}>{children}</WorkshopContext.Provider>;
}

export function useWorkshop(): WorkshopContextValue {
  const value = useContext(WorkshopContext);
  if (!value) throw new Error("useWorkshop outside WorkshopProvider");
  return value;
}
