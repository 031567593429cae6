import { isObj, stepOf, textOf } from "../doc";
import { STEP_FIELDS } from "../steps";
import { useWorkshop } from "../workshop";
import { ActionButton } from "../components/ActionButton";
import { FieldEditor } from "../components/FieldEditor";

const STEP = 5;
const [GOAL, FEEDBACK_FIELD, IMPROVEMENT] = STEP_FIELDS[STEP];
const INTRO = "先定测试目标并导出测试材料，带着原型去现场测试，再把反馈和改进写回来。";
const MATERIALS = "测试材料";
const CONFIRM_MATERIALS = "确认并导出测试材料";
const MATERIALS_READY = "✓ 测试材料已就绪（6-1 测试问题清单、6-2 四格反馈表）";
const FEEDBACK = "现场反馈";
const GRID = "四格反馈表";
const RESYNTHESIZE = "重新整理四格反馈表";
const SYNTHESIZING = "正在整理四格反馈表…";
const QUADRANTS: [string, string][] = [
  ["positive", "做得好的地方"],
  ["negative", "需要核对的地方"],
  ["question", "新的疑问"],
  ["newIdea", "新的点子"],
];

export function Step06Test() {
  const { doc, action } = useWorkshop();
  const step = stepOf(doc, STEP);
  const grid = isObj(step.feedbackGrid) ? step.feedbackGrid : null;
  return (
    <div className="controls">
      <p className="intro">{INTRO}</p>
      <FieldEditor index={STEP} name={GOAL} />
      <section>
        <h3>{MATERIALS}</h3>
        {step.ready === true ? (
          <p className="confirmed-text">{MATERIALS_READY}</p>
        ) : (
          <ActionButton className="primary" onClick={() => void action(STEP, "confirm_test_materials")}>
            {CONFIRM_MATERIALS}
          </ActionButton>
        )}
      </section>
      <section>
        <h3>{FEEDBACK}</h3>
        <div className="fields-grid">
          <FieldEditor index={STEP} name={FEEDBACK_FIELD} />
          <FieldEditor index={STEP} name={IMPROVEMENT} />
        </div>
      </section>
      <section>
        <h3>{GRID}</h3>
        {grid ? (
          <div className="feedback-grid" data-testid="feedback-grid">
            {QUADRANTS.map(([key, label]) => (
              <div key={key} className="cell">
                <strong>{label}</strong>
                <p>{textOf(grid[key])}</p>
              </div>
            ))}
          </div>
        ) : null}
        <ActionButton onClick={() => void action(STEP, "resynthesize_feedback", {}, SYNTHESIZING)}>{RESYNTHESIZE}</ActionButton>
      </section>
    </div>
  );
}
