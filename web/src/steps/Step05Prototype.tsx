import { useSavedText } from "../saved";
import { SaveGroup, SaveStateLine, notStored } from "../components/SaveState";
import { arrayOf, isObj, stepOf, textOf } from "../doc";
import { PROTOTYPE_FORMS, STEP_FIELDS } from "../steps";
import { useWorkshop } from "../workshop";
import { ActionButton } from "../components/ActionButton";
import { FieldEditor } from "../components/FieldEditor";
import { PictureUpload } from "../components/PictureUpload";
import { PrototypeImage } from "../components/PrototypeImage";

const STEP = 4;
const INTRO = "说明原型给谁用、展示什么，再选一种原型形式动手做。";
const FORM = "原型形式";
const CHOOSING = "正在准备原型…";
const STORYBOARD = "九宫格故事板";
const PANEL_TITLE = "标题";
const PANEL_DESC = "画面描述";
const SAVE_PANELS = "保存故事板修改";
const APPROVE = "确认故事板";
const APPROVED = "✓ 故事板已定稿";
const PICTURE = "原型图片";
const UPLOAD = "上传手绘原型照片";
const UPLOADING = "正在上传原型图片…";

interface Panel {
  title: string;
  desc: string;
}

export function Step05Prototype() {
  const { doc, action, saveAction } = useWorkshop();
  const step = stepOf(doc, STEP);
  const stored: Panel[] = arrayOf(step.storyboardPanels).map((panel) => ({
    title: isObj(panel) ? textOf(panel.title) : "",
    desc: isObj(panel) ? textOf(panel.desc) : "",
  }));
  // The nine panels are kept and stored together, as the server takes them.
  const saved = useSavedText(`${doc?.id}:4:storyboard`, JSON.stringify(stored), (text) =>
    saveAction(doc?.id ?? "", STEP, "update_storyboard_panels", { panels: JSON.parse(text) as Panel[] }),
  );
  const panels = JSON.parse(saved.value) as Panel[];
  const dirty = notStored(saved);
  const form = typeof step.prototypeImage === "number" ? step.prototypeImage : null;
  const picture = textOf(step.customPrototypeImage);

  const edit = (position: number, key: keyof Panel, text: string) => {
    saved.change(JSON.stringify(panels.map((panel, at) => (at === position ? { ...panel, [key]: text } : panel))));
  };

  return (
    <div className="controls">
      <p className="intro">{INTRO}</p>
      <div className="fields-grid">
        {STEP_FIELDS[STEP].map((name) => (
          <FieldEditor key={name} index={STEP} name={name} />
        ))}
      </div>
      <h3>{FORM}</h3>
      <div className="chips">
        {PROTOTYPE_FORMS.map((name, typeIndex) => (
          <ActionButton
            key={name}
            aria-pressed={form === typeIndex}
            className={form === typeIndex ? "pill current" : "pill"}
            onClick={() => void action(STEP, "select_prototype_type", { typeIndex }, CHOOSING)}
          >
            {name}
          </ActionButton>
        ))}
      </div>
      {panels.length ? (
        <SaveGroup className="section" flush={saved.flush}>
          <h3>
            {STORYBOARD} <SaveStateLine saved={saved} />
          </h3>
          <div className="storyboard">
            {panels.map((panel, position) => (
              <div key={position} className="panel-edit" data-testid="storyboard-panel">
                <input aria-label={`${PANEL_TITLE} ${position + 1}`} value={panel.title} onChange={(event) => edit(position, "title", event.target.value)} />
                <textarea aria-label={`${PANEL_DESC} ${position + 1}`} rows={2} value={panel.desc} onChange={(event) => edit(position, "desc", event.target.value)} />
              </div>
            ))}
          </div>
          <div className="row-buttons">
            {dirty ? (
              <ActionButton onClick={() => void saved.flush()}>
                {SAVE_PANELS}
              </ActionButton>
            ) : null}
            {step.storyApproved === true ? (
              <span className="confirmed-text">{APPROVED}</span>
            ) : (
              <ActionButton
                className="primary"
                onClick={() => void action(STEP, "approve_storyboard")}
              >
                {APPROVE}
              </ActionButton>
            )}
          </div>
        </SaveGroup>
      ) : null}
      <PictureUpload step={STEP} upload="upload_prototype_image" picture={picture} title={PICTURE} choose={UPLOAD} uploading={UPLOADING} />
      <PrototypeImage />
    </div>
  );
}
