// One place that holds the open workshop and runs every request against it, so that busy
// progress, refusals and the document after each change are handled the same way everywhere.
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import { messageOf, request } from "./api";
import type { Obj, WorkshopDoc, WorkshopSummary } from "./doc";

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

interface WorkshopContextValue {
  doc: WorkshopDoc | null;
  workshops: WorkshopSummary[];
  busy: Busy | null;
  error: string | null;
  notice: string | null;
  setError: (text: string | null) => void;
  setNotice: (text: string | null) => void;
  adopt: (doc: WorkshopDoc, workshops?: WorkshopSummary[]) => void;
  setWorkshops: (list: WorkshopSummary[]) => void;
  run: <T>(label: string, job: () => Promise<T>) => Promise<T | undefined>;
  action: (step: number, action: string, payload?: Obj, label?: string) => Promise<WorkshopDoc | undefined>;
  message: (step: number, text: string) => Promise<MessageReply | undefined>;
}

const WorkshopContext = createContext<WorkshopContextValue | null>(null);

export function workshopPath(doc: WorkshopDoc, rest = ""): string {
  return `/api/workshops/${encodeURIComponent(doc.id)}${rest}`;
}

const SENDING_ACTION = "正在保存…";
const SENDING_MESSAGE = "引导师正在回复…";

export function WorkshopProvider({ children }: { children: ReactNode }) {
  const [doc, setDoc] = useState<WorkshopDoc | null>(null);
  const [workshops, setWorkshops] = useState<WorkshopSummary[]>([]);
  const [busy, setBusy] = useState<Busy | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const docRef = useRef<WorkshopDoc | null>(null);
  // Requests can overlap (a transcript autosave during a long model turn); the wait is shown
  // until the last of them has answered.
  const pending = useRef<Busy[]>([]);

  const adopt = useCallback((next: WorkshopDoc, list?: WorkshopSummary[]) => {
    docRef.current = next;
    setDoc(next);
    if (list) setWorkshops(list);
  }, []);

  const run = useCallback(async <T,>(label: string, job: () => Promise<T>): Promise<T | undefined> => {
    const entry = { label, startedAt: Date.now() };
    pending.current = [...pending.current, entry];
    setBusy(pending.current[0]);
    setError(null);
    try {
      return await job();
    } catch (failure) {
      setError(messageOf(failure));
      return undefined;
    } finally {
      pending.current = pending.current.filter((item) => item !== entry);
      setBusy(pending.current[0] ?? null);
    }
  }, []);

  const action = useCallback(
    async (step: number, name: string, payload: Obj = {}, label = SENDING_ACTION) => {
      const current = docRef.current;
      if (!current) return undefined;
      const reply = await run(label, () =>
        request<{ workshop: WorkshopDoc }>("POST", workshopPath(current, `/steps/${step}/action`), { action: name, ...payload }),
      );
      if (reply) adopt(reply.workshop);
      return reply?.workshop;
    },
    [adopt, run],
  );

  const message = useCallback(
    async (step: number, text: string) => {
      const current = docRef.current;
      if (!current) return undefined;
      const reply = await run(SENDING_MESSAGE, () =>
        request<MessageReply>("POST", workshopPath(current, `/steps/${step}/message`), { message: text }),
      );
      if (reply) adopt(reply.workshop);
      return reply;
    },
    [adopt, run],
  );

  const value = useMemo(
    () => ({ doc, workshops, busy, error, notice, setError, setNotice, adopt, setWorkshops, run, action, message }),
    [doc, workshops, busy, error, notice, adopt, run, action, message],
  );
  return <WorkshopContext.Provider value={value}>{children}</WorkshopContext.Provider>;
}

export function useWorkshop(): WorkshopContextValue {
  const value = useContext(WorkshopContext);
  if (!value) throw new Error("useWorkshop outside WorkshopProvider");
  return value;
}
