import { type ReactNode, useEffect, useRef } from "react";
import { createPortal } from "react-dom";

const CLOSE = "关闭";

// Focus for a dialog: it takes focus when it opens, gives it back when it closes, and closes
// with Esc. The returned ref goes on the element that takes the focus.
function useDialogFocus(onClose: () => void) {
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  }, [onClose]);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    box.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      before?.focus?.();
    };
  }, []);
  return box;
}

// A dialog over the page, with the focus of useDialogFocus. It is placed at the end of the body, so nothing of where it was opened from
// (such as the header's unbroken lines) shapes it.
export function Dialog({ title, onClose, children, testId }: { title: string; onClose: () => void; children: ReactNode; testId?: string }) {
  const box = useDialogFocus(onClose);
  return createPortal(
    <div className="overlay" role="dialog" aria-modal="true" aria-label={title} data-testid={testId}>
      <div className="panel" ref={box} tabIndex={-1}>
        <div className="panel-head">
          <h2>{title}</h2>
          <button type="button" className="ghost" onClick={onClose}>
            {CLOSE}
          </button>
        </div>
        {children}
      </div>
    </div>,
    document.body,
  );
}
