import { useEffect, useState } from "react";
import { fieldText, stepOf } from "../doc";
import { useWorkshop } from "../workshop";
import { ActionButton } from "./ActionButton";

const SAVE = "保存";
const PENDING = "待补充";
const CONFIRMED_HINT = "修改已确认步骤的字段会重新打开本步，后面的步骤需要复核。";

// One field of a step, edited in place and stored with update_field. What the team typed stays
// in the box until the server has stored it; a refusal leaves it there.
export function FieldEditor({ index, name, multiline = true }: { index: number; name: string; multiline?: boolean }) {
  const { doc, action } = useWorkshop();
  const step = stepOf(doc, index);
  const stored = fieldText(step, name);
  const [draft, setDraft] = useState(stored);
  const [dirty, setDirty] = useState(false);

  useEffect(() => {
    if (!dirty) setDraft(stored);
  }, [stored, dirty]);

  const save = async () => {
    if (await action(index, "update_field", { key: name, value: draft })) setDirty(false);
  };

  const missing = stored.trim() === "";
  const props = {
    "aria-label": name,
    value: draft,
    onChange: (event: { target: { value: string } }) => {
      setDraft(event.target.value);
      setDirty(true);
    },
  };
  return (
    <div className={`field${missing ? " missing" : ""}`} data-field={name}>
      <div className="field-head">
        <span className="field-name">{name}</span>
        {missing ? <span className="badge state-locked">{PENDING}</span> : null}
      </div>
      {multiline ? <textarea rows={2} {...props} /> : <input {...props} />}
      {dirty ? (
        <div className="field-actions">
          {step.confirmed === true ? <span className="hint">{CONFIRMED_HINT}</span> : null}
          <ActionButton className="primary small" onClick={() => void save()}>
            {SAVE}
          </ActionButton>
        </div>
      ) : null}
    </div>
  );
}
