// What each export puts on paper: a card in its own format (the persona card is a poster, the
// others single sheets), the report as pages of running text.
import type { PdfSource } from "./components/PdfButton";
import type { CardInfo } from "./steps";

const PERSONA_SLOT = 3;
const REPORT_NAME = "项目报告";

export function cardPdf(card: CardInfo, html: string): PdfSource {
  const name = `${card.label} ${card.name}`;
  return {
    body: html,
    title: name,
    format: card.slot === PERSONA_SLOT ? "a1-landscape" : "a4-landscape",
    filename: `${name}.pdf`,
  };
}

export function reportPdf(previewHtml: string): PdfSource {
  return { body: `<article class="markdown report-pdf">${previewHtml}</article>`, title: REPORT_NAME, format: "a4-portrait", filename: `${REPORT_NAME}.pdf` };
}
