// PDF export: the page wraps a card or the report into a complete HTML document with the
// page's own stylesheet, the server renders it, and the browser saves the file under the name
// the server chose.
import { ApiError, CONNECTION_FAILED, errorText } from "./api";

export type PdfFormat = "a4-landscape" | "a4-portrait" | "a1-landscape";

// The renderer lays the content out in a frame of these CSS sizes before it fits it to paper.
const FRAME_WIDTH: Record<PdfFormat, number> = { "a4-landscape": 1122, "a4-portrait": 794, "a1-landscape": 1684 };
const FALLBACK_NAME = "velk-export.pdf";

function escapeText(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

// Links are made absolute: the renderer loads them from this same server.
function stylesheetLinks(): string {
  return Array.from(document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]'))
    .map((link) => `<link rel="stylesheet" href="${escapeText(link.href)}" />`)
    .join("");
}

export function pdfDocument(body: string, title: string, format: PdfFormat): string {
  const width = FRAME_WIDTH[format];
  const page = `html, body { background: #fff; margin: 0; } body { width: ${width}px; padding: 32px; box-sizing: border-box; } .velk-card { break-inside: avoid; }`;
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

export async function exportPdf(pdf: PdfRequest): Promise<string> {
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
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has taken the data once the click is handled; the URL is freed a little later.
  window.setTimeout(() => URL.revokeObjectURL(url), 60_000);
  return name;
}
