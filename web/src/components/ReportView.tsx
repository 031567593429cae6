import { useMemo, useState } from "react";
import { request } from "../api";
import { type WorkshopDoc, engineOf, isObj, reportOf, textOf } from "../doc";
import { markdownToHtml } from "../markdown";
import { REPORT_TITLE, allStepsConfirmed } from "../steps";
import { useWorkshop, workshopPath } from "../workshop";
import { ActionButton } from "./ActionButton";
import { SaveGroup, SaveStateLine, notStored } from "./SaveState";
import { useSavedText } from "../saved";
import { AiMark } from "./AiMark";
import { PdfButton } from "./PdfButton";
import { reportPdf } from "../cardPdf";

const FACTS: [string, string, string][] = [
  ["2.1", "团队分工", "谁负责了哪一步、各自的优势"],
  ["4.6", "实施进展", "方案在真实场景中试点或交付到了哪一步"],
  ["5.2", "成效证据", "有什么数据、反馈或照片能说明效果"],
];
const PLACEHOLDER_FACT = "待补";
const NOT_READY = "前六步全部确认后，才能补充事实、生成和确认报告。";
const FACTS_HEADING = "补充三项事实";
const SAVE_FACT = "保存";
const GENERATE_HEADING = "生成报告";
const GENERATE_MODEL = "用本地模型撰写";
const GENERATE_TEMPLATE = "用本地模板生成";
const GENERATING = "正在生成项目报告…";
const REGENERATE_WARNING = "重新生成会替换当前报告文字，确定吗？";
const EDITOR = "报告 Markdown";
const PREVIEW = "预览";
const SAVE = "保存修改";
const SAVING = "正在保存报告…";
const CONFIRM = "确认报告";
const CONFIRMED = "✓ 报告已确认";
const DOWNLOAD = "下载 project-report.md";
const MARKDOWN_INSTEAD = "报告可以先用「下载 project-report.md」保存。";
const SAVED_TO = "已写入输出目录：";
const EMPTY = "还没有报告。补充事实后点击生成。";
const LAST_GENERATED = "上次生成：";
const STATE_CONFIRMED = "报告状态：已确认";
const NOTHING_TO_SAVE = "报告没有未保存的修改";
const NOTHING_TO_CONFIRM = "先生成报告，才能确认";
const STATE_DRAFT = "报告状态：草稿，确认前可继续修改";
const MODEL_SILENT = "本地模型「{}」没有应答，这份报告是用本地模板生成的。可以在右上角「本地引擎」里检查模型后再点「用本地模型撰写」，也可以直接修改、确认这份报告。";
const NO_MODEL = "本工作坊设置为不使用模型，这份报告是用本地模板生成的。";

type ReportReply = { workshop: WorkshopDoc };

function FactEditor({ id, name, hint }: { id: string; name: string; hint: string }) {
  const { doc, saveRequest } = useWorkshop();
  const facts = isObj(reportOf(doc).facts) ? (reportOf(doc).facts as Record<string, unknown>) : {};
  const stored = textOf(facts[id]);
  const saved = useSavedText(`${doc?.id}:report:fact:${id}`, stored, (value) => saveRequest(doc?.id ?? "", "POST", "/report/fact", { id, value }));
  const dirty = notStored(saved);
  if (!doc) return null;
  return (
    <SaveGroup className={`field${stored === "" || stored === PLACEHOLDER_FACT ? " missing" : ""}`} flush={saved.flush} data-fact={id}>
      <div className="field-head">
        <span className="field-name">
          {id} {name}
        </span>
        <SaveStateLine saved={saved} />
      </div>
      <textarea aria-label={name} rows={1} placeholder={hint} value={saved.value} onChange={(event) => saved.change(event.target.value)} />
      {dirty ? (
        <div className="field-actions">
          <ActionButton className="primary small" onClick={() => void saved.flush()}>
            {SAVE_FACT}
          </ActionButton>
        </div>
      ) : null}
    </SaveGroup>
  );
}

export function ReportView() {
  const { doc, run, adopt, saveRequest, current } = useWorkshop();
  const report = reportOf(doc);
  const stored = textOf(report.markdown);
  const saved = useSavedText(`${doc?.id}:report:markdown`, stored, (text) => saveRequest(doc?.id ?? "", "PUT", "/report", { markdown: text }));
  const markdown = saved.value;
  const dirty = notStored(saved);
  const [lastAi, setLastAi] = useState<boolean | null>(null);
  // Said at once when the model was asked and the template answered instead.
  const [templateUsed, setTemplateUsed] = useState<string | null>(null);
  const [outputDir, setOutputDir] = useState<string | null>(null);
  const preview = useMemo(() => markdownToHtml(markdown), [markdown]);
  if (!doc) return null;
  const ready = allStepsConfirmed(doc);

  const generate = async (useLocalModel: boolean) => {
    if (stored !== "" && !window.confirm(REGENERATE_WARNING)) return;
    // The facts typed last must be in the report that is written now.
    const reply = await run(
      GENERATING,
      () => request<ReportReply & { aiPowered: boolean }>("POST", workshopPath(doc, "/report/generate"), { useLocalModel }),
      true,
    );
    if (reply) {
      adopt(reply.workshop);
      setLastAi(reply.aiPowered);
      const model = engineOf(reply.workshop).model.trim();
      setTemplateUsed(useLocalModel && !reply.aiPowered ? (model === "" ? NO_MODEL : MODEL_SILENT.replace("{}", model)) : null);
    }
  };

  const confirm = async () => {
    // The text confirmed is the one on screen, stored first.
    const reply = await run(
      SAVING,
      () => request<ReportReply & { outputDir: string }>("PUT", workshopPath(doc, "/report"), { markdown: textOf(reportOf(current()).markdown), confirmed: true }),
      true,
    );
    if (reply) {
      adopt(reply.workshop);
      setOutputDir(reply.outputDir);
    }
  };

  return (
    <section className="report" data-testid="report">
      <div className="step-head">
        <div>
          <h1>{REPORT_TITLE}</h1>
          {report.confirmed === true ? <span className="badge state-confirmed">{CONFIRMED}</span> : null}
        </div>
        <div className="confirm-bar">
          {stored.trim() !== "" ? (
            <a className="button secondary" href={workshopPath(doc, "/report/markdown")} download="project-report.md">
              {DOWNLOAD}
            </a>
          ) : null}
          {stored.trim() !== "" ? <PdfButton source={() => reportPdf(preview)} instead={MARKDOWN_INSTEAD} /> : null}
        </div>
      </div>
      {!ready ? <p className="warning">{NOT_READY}</p> : null}
      <div className="report-top">
        <section className="report-facts">
          <h2>{FACTS_HEADING}</h2>
          {FACTS.map(([id, name, hint]) => (
            <FactEditor key={id} id={id} name={name} hint={hint} />
          ))}
        </section>
        <section className="report-generate">
          <h2>{GENERATE_HEADING}</h2>
          <div className="row-buttons">
            <ActionButton className="primary" onClick={() => void generate(true)}>
              {GENERATE_MODEL}
            </ActionButton>
            <ActionButton onClick={() => void generate(false)}>{GENERATE_TEMPLATE}</ActionButton>
          </div>
          {templateUsed ? (
            <p className="warning" role="status" data-testid="report-template-used">
              {templateUsed}
            </p>
          ) : null}
          {lastAi !== null ? (
            <p className="hint">
              {LAST_GENERATED}
              <AiMark aiPowered={lastAi} />
            </p>
          ) : null}
          {stored !== "" ? <p className={report.confirmed === true ? "confirmed-text" : "hint"}>{report.confirmed === true ? STATE_CONFIRMED : STATE_DRAFT}</p> : null}
          {outputDir ? (
            <p className="hint">
              {SAVED_TO}
              {outputDir}
            </p>
          ) : null}
        </section>
      </div>
      <SaveGroup flush={saved.flush}>
      {stored === "" && !dirty ? (
        <p className="empty">{EMPTY}</p>
      ) : (
        <div className="report-editor">
          <label>
            <span>
              {EDITOR} <SaveStateLine saved={saved} />
            </span>
            <textarea aria-label={EDITOR} value={markdown} onChange={(event) => saved.change(event.target.value)} />
          </label>
          <div className="report-preview">
            <span className="label">{PREVIEW}</span>
            <div className="markdown" data-testid="report-preview" dangerouslySetInnerHTML={{ __html: preview }} />
          </div>
        </div>
      )}
      <div className="row-buttons report-actions">
        <ActionButton disabled={!dirty} title={dirty ? undefined : NOTHING_TO_SAVE} onClick={() => void saved.flush()}>
          {SAVE}
        </ActionButton>
        {/* A confirmed report is confirmed once; an edit makes it a draft again. */}
        {report.confirmed !== true || dirty ? (
          <ActionButton className="primary" disabled={stored === "" && !dirty} title={stored === "" && !dirty ? NOTHING_TO_CONFIRM : undefined} onClick={() => void confirm()}>
            {CONFIRM}
          </ActionButton>
        ) : null}
      </div>
      </SaveGroup>
    </section>
  );
}
