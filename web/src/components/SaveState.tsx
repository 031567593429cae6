import type { FocusEvent, ReactNode } from "react";
import { SAVE_STATE_TEXT, type SavedText } from "../saved";

// The line beside a box that says whether its text is stored, or why the server refused it.
export function SaveStateLine({ saved }: { saved: Pick<SavedText, "state" | "error"> }) {
  if (saved.state === "refused") {
    return (
      <span className="save-state refused" role="alert" data-testid="save-refused">
        {saved.error}
      </span>
    );
  }
  const text = SAVE_STATE_TEXT[saved.state];
  return text ? (
    <span className={`save-state ${saved.state}`} data-testid="save-state" aria-live="polite">
      {text}
    </span>
  ) : null;
}

// The box holds text the server has not stored: typed and not yet sent, or refused.
export function notStored(saved: Pick<SavedText, "state">): boolean {
  return saved.state === "unsaved" || saved.state === "refused";
}

// Storing happens when focus leaves the whole group (a box together with its own buttons), so
// that moving from a box to its 保存 button does not store twice.
export function onLeave(flush: () => Promise<boolean>) {
  return (event: FocusEvent<HTMLElement>) => {
    const next = event.relatedTarget as Node | null;
    if (next && event.currentTarget.contains(next)) return;
    void flush();
  };
}

export function SaveGroup({ className, flush, children, ...rest }: { className?: string; flush: () => Promise<boolean>; children: ReactNode; [data: `data-${string}`]: string }) {
  return (
    <div className={className} onBlur={onLeave(flush)} {...rest}>
      {children}
    </div>
  );
}
