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
  const adopt = useCallback((next: T) => {
    setStatus(next);
    setError(null);
  }, []);
  const refresh = useCallback(
    () => engineStatus<T>(kind, port, model).then(adopt, (failure: unknown) => setError(messageOf(failure))),
    [kind, port, model, adopt],
  );
  useEffect(() => {
    let stopped = false;
    const ask = () => {
      engineStatus<T>(kind, port, model).then(
        (next) => {
          if (!stopped) adopt(next);
        },
        (failure: unknown) => {
          if (!stopped) setError(messageOf(failure));
        },
      );
    };
    ask();
    const timer = window.setInterval(ask, every);
    return () => {
      stopped = true;
      window.clearInterval(timer);
    };
  }, [kind, port, model, every, adopt]);
  return { status, error, refresh, adopt };
}
