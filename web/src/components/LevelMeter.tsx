// A microphone level from 0 to 1, shown as a bar, so the group sees that it is being heard.
export function LevelMeter({ level, label }: { level: number; label: string }) {
  const percent = Math.round(Math.min(1, Math.max(0, level)) * 100);
  return (
    <span className="level-meter" role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent} data-testid="level">
      <span className="level-fill" style={{ width: `${percent}%` }} />
    </span>
  );
}
