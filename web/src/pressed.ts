// A click lands on whatever lies under the pointer when the press ends. Leaving a box happens
// as the press begins (the box loses focus on pointer down), so what the box shows about its
// text (the save line, its 保存 button) keeps its place until the press is over; otherwise the
// page moves under the pointer and the click reaches something else.
import { useState, useSyncExternalStore } from "react";

// A tap's click can follow its pointer release a little later than a mouse's does.
const CLICK_AFTER_RELEASE_MS = 400;
// A release the page never hears of (the window lost, a drag out of it) must not hold the page
// still for longer than a slow press lasts.
const LONGEST_PRESS_MS = 4000;

let pressed = false;
let release: number | undefined;
const listeners = new Set<() => void>();
const afterwards = new Set<() => void>();
let listening = false;

function setPressed(next: boolean) {
  window.clearTimeout(release);
  if (pressed === next) return;
  pressed = next;
  listeners.forEach((listener) => listener());
  if (!pressed) {
    const due = [...afterwards];
    afterwards.clear();
    due.forEach((run) => run());
  }
}

function releaseAfter(ms: number) {
  window.clearTimeout(release);
  release = window.setTimeout(() => setPressed(false), ms);
}

function listen() {
  if (listening) return;
  listening = true;
  window.addEventListener(
    "pointerdown",
    () => {
      setPressed(true);
      releaseAfter(LONGEST_PRESS_MS);
    },
    true,
  );
  window.addEventListener("blur", () => releaseAfter(0));
  window.addEventListener("pointerup", () => releaseAfter(CLICK_AFTER_RELEASE_MS), true);
  window.addEventListener("pointercancel", () => releaseAfter(0), true);
  // Let the click's own handlers run before the page may move again.
  window.addEventListener("click", () => releaseAfter(0), true);
}

function subscribe(listener: () => void): () => void {
  listen();
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// The value as it was when the press began, for as long as the press lasts; the value itself
// at any other time.
export function useSteadyWhilePressed<T>(value: T): T {
  const down = useSyncExternalStore(subscribe, () => pressed);
  const [held, setHeld] = useState(value);
  if (!down && !Object.is(held, value)) setHeld(value);
  return down ? held : value;
}

// Runs `run` now, or once the press in progress is over; a function waiting already runs once.
// What an answer changes on the page (a line that goes, a hint that comes) then moves nothing
// under a press that began before the answer came.
export function afterPress(run: () => void): void {
  if (!pressed) {
    run();
    return;
  }
  afterwards.add(run);
}
