import { useEffect, useState } from "react";

const SECONDS = " 秒";

// How long a wait has lasted, counted in whole seconds while it runs.
export function Waiting({ label, startedAt }: { label: string; startedAt: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), 250);
    return () => window.clearInterval(timer);
  }, []);
  return (
    <span className="waiting" role="status" data-testid="waiting">
      <span className="spinner" aria-hidden="true" />
      {label}
      <span className="elapsed" data-testid="waiting-seconds">
        {Math.max(0, Math.floor((now - startedAt) / 1000))}
        {SECONDS}
      </span>
    </span>
  );
}
