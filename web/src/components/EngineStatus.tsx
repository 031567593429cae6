import { engineOf } from "../doc";
import { templatesInUse, useWorkshop } from "../workshop";

const MODEL = "模型：";
const NO_MODEL = "不使用模型";
const READY = "就绪";
const CHECKING = "检测中…";
const TEMPLATES = "本地模板";
const NOT_ANSWERING = "未连接 · 本地模板";
const NOT_INSTALLED = "未安装 · 本地模板";
const TEMPLATES_TITLE = "没有语言模型应答，引导师用本地模板回复。";

// The configured model's name, and beside it what the engine really answers right now.
export function EngineStatus({ onOpen }: { onOpen: () => void }) {
  const { doc, engine } = useWorkshop();
  const model = engineOf(doc).model;
  const checked = engine !== null && engine.model === model;
  let state = CHECKING;
  let tone = "checking";
  if (model.trim() === "") {
    state = TEMPLATES;
    tone = "templates";
  } else if (checked && !templatesInUse(engine)) {
    state = READY;
    tone = "ready";
  } else if (checked) {
    state = engine.ok ? NOT_INSTALLED : NOT_ANSWERING;
    tone = "templates";
  }
  const name = model.trim() === "" ? NO_MODEL : `${MODEL}${model}`;
  const title = checked && engine.message ? engine.message : tone === "templates" ? TEMPLATES_TITLE : undefined;
  return (
    <span className="engine">
      <button type="button" className="pill engine-pill" data-testid="engine" onClick={onOpen} title={name}>
        {name}
      </button>
      <span className={`engine-state ${tone}`} data-testid="engine-state" title={title} role="status">
        {state}
      </span>
    </span>
  );
}
