// What the page keeps in the browser is a convenience: storage that is full or blocked (a
// private window, a locked-down profile) reads as empty and drops writes, and nothing fails.
export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function store(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // The value then holds until the page is reloaded.
  }
}

export function forget(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Nothing to clear.
  }
}
