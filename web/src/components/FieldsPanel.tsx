import { fieldsOf, stepOf } from "../doc";
import { STEP_FIELDS } from "../steps";
import { useWorkshop } from "../workshop";
import { FieldEditor } from "./FieldEditor";

const HINT = "字段可以在对话里说（如「目标用户：……」），也可以直接在这里修改。";
const OTHER = "本步其他记录";

export function FieldsPanel({ index }: { index: number }) {
  const { doc } = useWorkshop();
  const names = STEP_FIELDS[index] ?? [];
  const extra = Object.keys(fieldsOf(stepOf(doc, index))).filter((name) => !names.includes(name));
  return (
    <div className="fields-panel">
      <p className="hint">{HINT}</p>
      <div className="fields-grid">
        {names.map((name) => (
          <FieldEditor key={name} index={index} name={name} />
        ))}
      </div>
      {extra.length ? (
        <>
          <h3>{OTHER}</h3>
          <div className="fields-grid">
            {extra.map((name) => (
              <FieldEditor key={name} index={index} name={name} />
            ))}
          </div>
        </>
      ) : null}
    </div>
  );
}
