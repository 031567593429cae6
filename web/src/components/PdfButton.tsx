import { useState } from "react";
import { messageOf } from "../api";
import { type PdfFormat, exportPdf, pdfDocument, pdfFailureWords } from "../pdf";
import { useWorkshop } from "../workshop";
import { Waiting } from "./Waiting";

const EXPORT = "导出 PDF";
const EXPORTING = "正在生成 PDF…";
const SAVING = "正在保存：";
const DONE = "已下载：";

export interface PdfSource {
  body: string;
  title: string;
  format: PdfFormat;
  filename: string;
}

// One export at a time per button; the file name shown is the one the download carries.
// `instead` says what the team can do when this computer cannot export at all.
export function PdfButton({ source, label = EXPORT, instead = "" }: { source: () => PdfSource; label?: string; instead?: string }) {
  const { doc } = useWorkshop();
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [saving, setSaving] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  if (!doc) return null;
  const errorWords = error === null ? null : pdfFailureWords(error);

  const run = async () => {
    const { body, title, format, filename } = source();
    setStartedAt(Date.now());
    setDone(null);
    setError(null);
    try {
      setDone(await exportPdf({ html: pdfDocument(body, title, format), format, filename, workshopId: doc.id }, setSaving));
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      setStartedAt(null);
      setSaving(null);
    }
  };

  return (
    <span className="pdf-export-button" data-testid="pdf-export">
      <button type="button" className="ghost small" disabled={startedAt !== null} onClick={() => void run()}>
        {label}
      </button>
      {startedAt !== null ? <Waiting label={saving === null ? EXPORTING : `${SAVING}${saving}`} startedAt={startedAt} /> : null}
      {done ? (
        <span className="hint" data-testid="pdf-done">
          {DONE}
          {done}
        </span>
      ) : null}
      {error ? (
        <span className="field-error" role="alert" data-testid="pdf-error">
          {errorWords !== null ? (
            <>
              {errorWords}
              {instead}
              <small className="detail" data-testid="pdf-error-detail">
                {error}
              </small>
            </>
          ) : (
            error
          )}
        </span>
      ) : null}
    </span>
  );
}
