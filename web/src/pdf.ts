// PDF export: the page wraps a card or the report into a complete HTML document with the
// page's own stylesheet, the server renders it, and the browser saves the file under the name
// the server chose.
import { ApiError, CONNECTION_FAILED, errorText } from "./api";
import { shellBridge } from "./speech/speechInput";

export type PdfFormat = "a4-landscape" | "a4-portrait" | "a1-landscape";

// The renderer lays the content out in a frame of these CSS sizes before it fits it to paper.
// A single sheet is filled by its card, and the poster gets type that reads from across a room.
const FRAMES: Record<PdfFormat, { width: number; height: number; fontSize: number; onePage: boolean }> = {
  "a4-landscape": { width: 1122, height: 794, fontSize: 21, onePage: true },
  "a4-portrait": { width: 794, height: 1122, fontSize: 16, onePage: false },
  "a1-landscape": { width: 1684, height: 1190, fontSize: 30, onePage: true },
};
const FALLBACK_NAME = "velk-export.pdf";

function escapeText(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

// The page's own stylesheets are named by their path alone: the renderer resolves them against
// the server's address as the server names it, and loads nothing from any other address (a page
// opened at localhost would otherwise export unstyled).
function stylesheetLinks(): string {
  return Array.from(document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]'))
    .map((link) => {
      const address = new URL(link.href);
      const href = address.origin === window.location.origin ? `${address.pathname}${address.search}` : link.href;
      return `<link rel="stylesheet" href="${escapeText(href)}" />`;
    })
    .join("");
}

export function pdfDocument(body: string, title: string, format: PdfFormat): string {
  const frame = FRAMES[format];
  const sheet = frame.onePage ? `body { height: ${frame.height}px; } body > .velk-card { min-height: 100%; box-sizing: border-box; }` : "";
  const page = `:root { font-size: ${frame.fontSize}px; } html, body { background: #fff; margin: 0; } body { width: ${frame.width}px; padding: 32px; box-sizing: border-box; } ${sheet}`;
  return `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8" /><title>${escapeText(title)}</title>${stylesheetLinks()}<style>${page}</style></head><body class="pdf-export pdf-${format}">${body}</body></html>`;
}

// The name from "filename*=UTF-8''…" of the reply; the plain filename parameter is a fixed
// stand-in, so it is used only when nothing better is there.
export function downloadName(disposition: string | null): string {
  if (!disposition) return FALLBACK_NAME;
  const encoded = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(disposition);
  if (encoded) {
    try {
      return decodeURIComponent(encoded[1].trim());
    } catch {
      // A broken escape falls through to the plain name.
    }
  }
  const plain = /filename\s*=\s*"([^"]*)"/i.exec(disposition);
  return plain && plain[1] !== "" ? plain[1] : FALLBACK_NAME;
}

export interface PdfRequest {
  html: string;
  format: PdfFormat;
  filename: string;
  workshopId: string;
}

// Inside the desktop app the shell saves the file, and the save can still fail after the click
// (the download folder unusable, the disk full); the shell tells the page how the download of
// each address ended. A plain browser tells the page nothing, so there the click is the end.
const DOWNLOAD_ENDED = "velk-download";
const NOT_SAVED = "文件未能保存。";

interface DownloadEnd {
  ok: boolean;
  reason: string;
}

const awaitedDownloads = new Map<string, (end: DownloadEnd) => void>();

function onDownloadEnded(event: Event) {
  const detail: unknown = (event as CustomEvent<unknown>).detail;
  if (typeof detail !== "object" || detail === null) return;
  const { url, ok, reason } = detail as Record<string, unknown>;
  if (typeof url !== "string" || typeof ok !== "boolean") return;
  const settle = awaitedDownloads.get(url);
  if (!settle) return;
  awaitedDownloads.delete(url);
  settle({ ok, reason: typeof reason === "string" && reason.trim() !== "" ? reason : NOT_SAVED });
}

let listening = false;

function downloadEnded(url: string): Promise<DownloadEnd> {
  if (!listening) window.addEventListener(DOWNLOAD_ENDED, onDownloadEnded);
  listening = true;
  return new Promise((settle) => awaitedDownloads.set(url, settle));
}

// Resolves with the file's name once it is saved; `saving` hears the name when the shell has
// been handed the file and is still saving it.
export async function exportPdf(pdf: PdfRequest, saving?: (name: string) => void): Promise<string> {
  let response: Response;
  try {
    response = await fetch("/api/export/pdf", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(pdf),
    });
  } catch {
    throw new ApiError(0, CONNECTION_FAILED);
  }
  if (!response.ok) throw new ApiError(response.status, await errorText(response));
  const name = downloadName(response.headers.get("Content-Disposition"));
  const url = URL.createObjectURL(await response.blob());
  const ended = shellBridge() ? downloadEnded(url) : null;
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has taken the data once the click is handled; the URL is freed a little later.
  window.setTimeout(() => URL.revokeObjectURL(url), 60_000);
  if (ended) {
    saving?.(name);
    const end = await ended;
    if (!end.ok) throw new Error(end.reason);
  }
  return name;
}

// The renderer's own words name what it lacks in terms for whoever set up the computer; the
// team is told what that means for them and what still works, and the words stay below.
const NO_DISPLAY = "No display to render on";
const NO_DISPLAY_WORDS = "这台电脑没有可用的图形显示（桌面），所以无法在这里导出 PDF。";

export function pdfFailureWords(serverText: string): string | null {
  return serverText.includes(NO_DISPLAY) ? NO_DISPLAY_WORDS : null;
}
