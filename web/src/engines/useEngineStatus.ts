import { useCallback, useEffect, useState } from "react";
import { messageOf } from "../api";
import { type EngineKind, engineStatus } from "./api";

const EVERY_MS = 15_000;

export interface Probe<T> {
  status: T | null;
  error: string | null;
  refresh: () => Promise<void>;
  adopt: (status: T) => void;
}

// What an engine answers right now, asked again now and then while the page shows it.
export function useEngineStatus<T>(kind: EngineKind, port: number | null, model = "", every = EVERY_MS): Probe<T> {
  const [status, setStatus] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const refresh = useCallback(async () => {
    try {
      setStatus(await engineStatus<T>(kind, port, model));
      setError(null);
    } catch (failure) {
      setError(messageOf(failure));
    }
  }, [kind, port, model]);
  useEffect(() => {
    void refresh();
    const timer = window.setInterval(() => void refresh(), every);
    return () => window.clearInterval(timer);
  }, [refresh, every]);
  const adopt = useCallback((next: T) => {
    setStatus(next);
    setError(null);
  }, []);
  return { status, error, refresh, adopt };
}
