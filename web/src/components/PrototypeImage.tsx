import { useState } from "react";
import { request } from "../api";
import { type WorkshopDoc, photosOf, stepOf, textOf } from "../doc";
import { useEnginePort } from "../engines/api";
import { PROTOTYPE_FORMS } from "../steps";
import { useWorkshop, workshopPath } from "../workshop";
import { ActionButton } from "./ActionButton";

const STEP = 4;
const HEADING = "用本地 SD 1.5 + LCM 生成原型主图";
const STYLE = "画面风格";
const STYLES = ["界面线框图（界面草图原型）", "等距产品/服务示意图（实物/服务流程原型）", "九宫格故事板（九宫格故事板原型）"];
const STEPS = "生成步数";
const STEPS_HINT = "步数越多越精细，也越慢（4～8 步）。";
const GENERATE = "生成原型主图";
const GENERATING = "本地图片引擎正在生成原型主图…";
const RESULT = "生成结果";
const PROMPT = "英文提示词：";
const MODEL = "模型：";
const TOOK = "耗时：";
const SECONDS = " 秒";
const ENGINE_HINT = "需要先在右上角「本地引擎」启动图片引擎。";
const CHANGES_FORM = "生成后，本步的原型形式会从「{from}」改为「{to}」。";
const REPLACES_UPLOAD = "生成的图片会替换小组上传的原型图片（上传的照片仍保留在「白板照片」里）。";
const GENERATE_ANYWAY = "确定生成吗？";
export const MIN_STEPS = 4;
export const MAX_STEPS = 8;
const DEFAULT_STEPS = 6;

interface ImageReply {
  dataUrl: string;
  elapsedMs: number;
  englishPrompt: string;
  model: string;
  workshop: WorkshopDoc;
}

// Draws the prototype's main picture from the step's description; the wait shows in the
// status bar, a refusal as the server words it, and the picture lands in the step.
export function PrototypeImage() {
  const { doc, run, adopt } = useWorkshop();
  const [port] = useEnginePort("image");
  const stored = stepOf(doc, STEP).prototypeImage;
  const [style, setStyle] = useState<number | null>(null);
  const [steps, setSteps] = useState(DEFAULT_STEPS);
  const [result, setResult] = useState<Omit<ImageReply, "workshop"> | null>(null);
  if (!doc) return null;
  const chosen = style ?? (typeof stored === "number" && stored >= 0 && stored < STYLES.length ? stored : 0);

  // What generating would overwrite without being asked: the form the team chose, and a
  // picture the team uploaded (an uploaded picture is also one of the step's photos).
  const consequences = () => {
    const said: string[] = [];
    if (typeof stored === "number" && PROTOTYPE_FORMS[stored] !== undefined && stored !== chosen) {
      said.push(CHANGES_FORM.replace("{from}", PROTOTYPE_FORMS[stored]).replace("{to}", PROTOTYPE_FORMS[chosen]));
    }
    const picture = textOf(stepOf(doc, STEP).customPrototypeImage);
    if (picture !== "" && photosOf(stepOf(doc, STEP)).some((photo) => photo.dataUrl === picture)) said.push(REPLACES_UPLOAD);
    return said;
  };

  const generate = async () => {
    const said = consequences();
    if (said.length && !window.confirm([...said, GENERATE_ANYWAY].join("\n"))) return;
    const reply = await run(GENERATING, () =>
      request<ImageReply>("POST", workshopPath(doc, `/steps/${STEP}/generate-image`), { imagePort: port, prototypeType: chosen, steps }),
    );
    if (!reply) return;
    adopt(reply.workshop);
    setResult({ dataUrl: reply.dataUrl, elapsedMs: reply.elapsedMs, englishPrompt: reply.englishPrompt, model: reply.model });
  };

  return (
    <section className="prototype-image" data-testid="prototype-image">
      <h3>{HEADING}</h3>
      <div className="inline-fields">
        <label>
          {STYLE}
          <select value={String(chosen)} onChange={(event) => setStyle(Number(event.target.value))}>
            {STYLES.map((name, index) => (
              <option key={name} value={String(index)}>
                {name}
              </option>
            ))}
          </select>
        </label>
        <label className="narrow">
          {STEPS}
          <input type="number" min={MIN_STEPS} max={MAX_STEPS} value={steps} onChange={(event) => setSteps(Math.min(MAX_STEPS, Math.max(MIN_STEPS, Math.round(Number(event.target.value) || DEFAULT_STEPS))))} />
        </label>
      </div>
      <p className="hint">
        {STEPS_HINT}
        {ENGINE_HINT}
      </p>
      <ActionButton className="primary" onClick={() => void generate()}>
        {GENERATE}
      </ActionButton>
      {result ? (
        <div className="image-result" data-testid="image-result">
          <h4>{RESULT}</h4>
          <img className="preview" src={result.dataUrl} alt={RESULT} data-testid="generated-image" />
          <p className="hint">
            {MODEL}
            {result.model} · {TOOK}
            {(result.elapsedMs / 1000).toFixed(1)}
            {SECONDS}
          </p>
          <p className="hint prompt" data-testid="english-prompt">
            {PROMPT}
            {result.englishPrompt}
          </p>
        </div>
      ) : null}
    </section>
  );
}
