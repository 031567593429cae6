import { useEffect, useState } from "react";
import { useWorkshop } from "../workshop";
import { CONNECTION_FAILED } from "../api";

const CLOSE = "知道了";
const SECONDS = " 秒";
const LONG_WAIT_HINT = "本地模型可能需要几分钟，页面可以继续浏览和输入。";
const LONG_WAIT_AFTER_MS = 4000;

function Elapsed({ startedAt }: { startedAt: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), 500);
    return () => window.clearInterval(timer);
  }, []);
  const elapsed = now - startedAt;
  return (
    <>
      <span className="elapsed">
        {Math.floor(elapsed / 1000)}
        {SECONDS}
      </span>
      {elapsed > LONG_WAIT_AFTER_MS ? <span className="hint">{LONG_WAIT_HINT}</span> : null}
    </>
  );
}

const OFFLINE =
  "本地服务暂时连接不上。请确认运行 Velk 的电脑开着、Velk 仍在运行（必要时重新启动 Velk）。已输入的内容都保留在本页，服务恢复后会自动保存，本提示也会自动消失。";

export function StatusBar() {
  const { busy, error, notice, online, setError, setNotice } = useWorkshop();
  return (
    <>
      {/* The wait floats over the top of the page: it comes and goes with every request, and
          in the page's flow it pushed everything below it down and back up. */}
      {busy ? (
        <div className="busy-float">
          <div className="status busy" role="status" data-testid="busy">
            <span className="spinner" aria-hidden="true" />
            <span>{busy.label}</span>
            <Elapsed startedAt={busy.startedAt} />
          </div>
        </div>
      ) : null}
    <div className="statusbar" aria-live="polite">
      {/* A failed request already says the same in its own words. */}
      {!online && error !== CONNECTION_FAILED ? (
        <div className="status offline" role="alert" data-testid="offline">
          <span className="status-text">{OFFLINE}</span>
        </div>
      ) : null}
      {error ? (
        <div className="status error" role="alert" data-testid="error">
          <span className="status-text">{error}</span>
          <button type="button" className="ghost small" onClick={() => setError(null)}>
            {CLOSE}
          </button>
        </div>
      ) : null}
      {notice ? (
        <div className="status notice" data-testid="notice">
          <span className="status-text">{notice}</span>
          <button type="button" className="ghost small" onClick={() => setNotice(null)}>
            {CLOSE}
          </button>
        </div>
      ) : null}
    </div>
    </>
  );
}
