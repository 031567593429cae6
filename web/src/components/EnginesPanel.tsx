import { type ReactNode, useState } from "react";
import { messageOf } from "../api";
import { engineOf } from "../doc";
import { type EngineKind, type ImageStatus, type LlmStatus, type VoiceStatus, startEngine, useEnginePort, validPort } from "../engines/api";
import { type Probe, useEngineStatus } from "../engines/useEngineStatus";
import { formatBytes } from "../engines/format";
import { useWorkshop } from "../workshop";
import { Dialog } from "./Dialog";
import { Waiting } from "./Waiting";

const TITLE = "本地引擎";
const LLM = "语言模型（Ollama）";
const IMAGE = "图片引擎（SD 1.5 + LCM）";
const VOICE = "语音引擎（MiniCPM-o 4.5）";
const UP = "就绪";
const DOWN = "未启动";
const ASKING = "检测中…";
const REFRESH = "重新检测";
const STARTING = "正在启动，请稍候…";
const PORT = "端口";
const PORT_INVALID = "端口须为 0 到 65535 之间的整数";
const SAVE_PORT = "保存端口";
const ACTIVE_MODEL = "本工作坊使用的模型：";
const NONE = "无";
const MODELS = "已安装的模型";
const NO_MODELS = "没有已安装的对话模型。";
const MODEL = "模型：";
const DEVICE = "设备：";
const MODE = "语音模式：";
const KOKORO = "Kokoro 开源神经语音：";
const DUPLEX = "全双工对话：";
const YES = "可用";
const NO = "不可用";
const LLM_PORT_HINT = "语言模型的端口是工作坊的设置，在「工作坊」面板里修改。";
const START: Record<EngineKind, string> = { llm: "启动 Ollama", image: "启动图片引擎", voice: "启动语音引擎" };

// The voice mode as the server names it, in words; the name itself stays as a detail.
const MODE_NAMES: Record<string, string> = {
  "minicpm-o-4.5-4bit": "全双工语音对话（MiniCPM-o 4.5）",
  "kokoro-v1.1-zh": "Kokoro 开源神经语音",
  "fallback-local-speech": "本机语音兜底",
  "browser-speech": "浏览器朗读",
};
const MODIFIED = "更新于 ";
const DIGEST = "版本号 ";

// Ollama's time stamps read as the computer's local date and time.
function localTime(stamp: string): string {
  const date = new Date(stamp);
  return stamp === "" || Number.isNaN(date.getTime()) ? stamp : date.toLocaleString("zh-CN", { dateStyle: "medium", timeStyle: "short" });
}

const MODES: Record<string, string> = {
  "minicpm-o-4.5-4bit": "全双工语音对话可用，回复也可直接语音回答",
  "kokoro-v1.1-zh": "回复用 Kokoro 开源神经语音朗读",
  "fallback-local-speech": "回复用本机语音合成朗读",
  "browser-speech": "本机没有语音合成，朗读可能不可用",
};

interface StartState {
  startedAt: number | null;
  error: string | null;
}

function EngineSection<T extends { ok: boolean; message: string }>({
  kind,
  title,
  port,
  probe,
  portEditor,
  children,
}: {
  kind: EngineKind;
  title: string;
  port: number | null;
  probe: Probe<T>;
  portEditor: ReactNode;
  children: (status: T) => ReactNode;
}) {
  const [start, setStart] = useState<StartState>({ startedAt: null, error: null });
  const { status, error } = probe;

  const begin = async () => {
    setStart({ startedAt: Date.now(), error: null });
    try {
      probe.adopt(await startEngine<T>(kind, port));
      setStart({ startedAt: null, error: null });
    } catch (failure) {
      setStart({ startedAt: null, error: messageOf(failure) });
      void probe.refresh();
    }
  };

  const state = status === null ? ASKING : status.ok ? UP : DOWN;
  return (
    <section className="engine-card" data-testid={`engine-${kind}`}>
      <div className="engine-card-head">
        <h3>{title}</h3>
        <span className={`badge ${status?.ok ? "state-confirmed" : "state-locked"}`} data-testid="engine-ok">
          {state}
        </span>
      </div>
      {status ? (
        <p className="engine-message" data-testid="engine-message">
          {status.message}
        </p>
      ) : null}
      {error ? (
        <p className="field-error" role="alert">
          {error}
        </p>
      ) : null}
      {status ? children(status) : null}
      {portEditor}
      <div className="row-buttons">
        <button type="button" className="primary small" disabled={start.startedAt !== null} onClick={() => void begin()}>
          {START[kind]}
        </button>
        <button type="button" className="ghost small" disabled={start.startedAt !== null} onClick={() => void probe.refresh()}>
          {REFRESH}
        </button>
        {start.startedAt !== null ? <Waiting label={STARTING} startedAt={start.startedAt} /> : null}
      </div>
      {start.error ? (
        <p className="field-error" role="alert" data-testid="engine-start-error">
          {start.error}
        </p>
      ) : null}
    </section>
  );
}

function PortEditor({ kind }: { kind: "image" | "voice" }) {
  const [port, setPort] = useEnginePort(kind);
  const [text, setText] = useState(String(port));
  const [invalid, setInvalid] = useState(false);
  const save = () => {
    const next = validPort(text);
    setInvalid(next === null);
    if (next !== null) setPort(next);
  };
  return (
    <div className="inline-fields port-editor">
      <label className="narrow">
        {PORT}
        <input inputMode="numeric" value={text} onChange={(event) => setText(event.target.value)} onKeyDown={(event) => event.key === "Enter" && save()} />
      </label>
      <button type="button" className="secondary small" disabled={validPort(text) === port} onClick={save}>
        {SAVE_PORT}
      </button>
      {invalid ? <span className="field-error">{PORT_INVALID}</span> : null}
    </div>
  );
}

export function EnginesPanel({ onClose }: { onClose: () => void }) {
  const { doc } = useWorkshop();
  const engine = engineOf(doc);
  const [imagePort] = useEnginePort("image");
  const [voicePort] = useEnginePort("voice");
  const llm = useEngineStatus<LlmStatus>("llm", engine.port, engine.model.trim());
  const image = useEngineStatus<ImageStatus>("image", imagePort);
  const voice = useEngineStatus<VoiceStatus>("voice", voicePort);

  return (
    <Dialog title={TITLE} onClose={onClose} testId="engines-panel">
      <div className="engine-cards">
        <EngineSection kind="llm" title={LLM} port={engine.port} probe={llm} portEditor={<p className="hint">{LLM_PORT_HINT}</p>}>
          {(status) => (
            <>
              <p>
                {ACTIVE_MODEL}
                <strong data-testid="active-model">{status.activeModel || NONE}</strong>
              </p>
              <h4>{MODELS}</h4>
              {status.models.length === 0 ? (
                <p className="hint">{NO_MODELS}</p>
              ) : (
                <ul className="engine-models" data-testid="engine-models">
                  {status.models.map((model) => (
                    <li key={model.name} className={model.name === status.activeModel ? "current" : undefined}>
                      <strong>{model.name}</strong>
                      <span>{formatBytes(model.size)}</span>
                      {model.modified_at ? (
                        <small data-testid="model-modified">
                          {MODIFIED}
                          {localTime(model.modified_at)}
                        </small>
                      ) : null}
                      {model.digest ? (
                        <small data-testid="model-digest">
                          {DIGEST}
                          {model.digest}
                        </small>
                      ) : null}
                    </li>
                  ))}
                </ul>
              )}
            </>
          )}
        </EngineSection>
        <EngineSection kind="image" title={IMAGE} port={imagePort} probe={image} portEditor={<PortEditor kind="image" />}>
          {(status) => (
            <p className="engine-facts">
              <span>
                {MODEL}
                {status.model}
              </span>
              {status.device ? (
                <span>
                  {DEVICE}
                  {status.device}
                </span>
              ) : null}
            </p>
          )}
        </EngineSection>
        <EngineSection kind="voice" title={VOICE} port={voicePort} probe={voice} portEditor={<PortEditor kind="voice" />}>
          {(status) => (
            <>
              <p className="engine-facts">
                <span>
                  {MODEL}
                  {status.model}
                </span>
                <span data-testid="voice-mode">
                  {MODE}
                  {MODE_NAMES[status.mode] ?? status.mode}
                  {MODE_NAMES[status.mode] ? (
                    <small className="detail" data-testid="voice-mode-detail">
                      {status.mode}
                    </small>
                  ) : null}
                </span>
              </p>
              {MODES[status.mode] ? <p className="hint">{MODES[status.mode]}</p> : null}
              <p className="engine-facts">
                <span data-testid="kokoro-ready">
                  {KOKORO}
                  {status.kokoroReady ? YES : NO}
                </span>
                <span>
                  {DUPLEX}
                  {status.duplex ? YES : NO}
                </span>
              </p>
            </>
          )}
        </EngineSection>
      </div>
    </Dialog>
  );
}
