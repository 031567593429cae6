import { fieldText, stepOf } from "../doc";
import { useSavedText } from "../saved";
import { useWorkshop } from "../workshop";
import { ActionButton } from "./ActionButton";
import { SaveGroup, SaveStateLine, notStored } from "./SaveState";

const SAVE = "保存";
const PENDING = "待补充";
const CONFIRMED_HINT = "修改已确认步骤的字段会重新打开本步，后面的步骤需要复核。";

// One field of a step, edited in place and stored with update_field when the team leaves the
// box. What the team typed stays in the box (and in the browser) until the server has stored it.
export function FieldEditor({ index, name, multiline = true }: { index: number; name: string; multiline?: boolean }) {
  const { doc, saveAction } = useWorkshop();
  const step = stepOf(doc, index);
  const stored = fieldText(step, name);
  const saved = useSavedText(`${doc?.id}:${index}:field:${name}`, stored, (value) => saveAction(doc?.id ?? "", index, "update_field", { key: name, value }));
  const dirty = notStored(saved);

  const missing = stored.trim() === "";
  const props = {
    "aria-label": name,
    value: saved.value,
    onChange: (event: { target: { value: string } }) => saved.change(event.target.value),
  };
  return (
    <SaveGroup className={`field${missing ? " missing" : ""}`} flush={saved.flush} data-field={name}>
      <div className="field-head">
        <span className="field-name">{name}</span>
        {missing ? <span className="badge state-locked">{PENDING}</span> : null}
        <SaveStateLine saved={saved} />
      </div>
      {multiline ? <textarea rows={2} {...props} /> : <input {...props} />}
      {dirty ? (
        <div className="field-actions">
          {step.confirmed === true ? <span className="hint">{CONFIRMED_HINT}</span> : null}
          <ActionButton className="primary small" onClick={() => void saved.flush()}>
            {SAVE}
          </ActionButton>
        </div>
      ) : null}
    </SaveGroup>
  );
}
