import type { ButtonHTMLAttributes } from "react";
import { useWorkshop } from "../workshop";

const WAITING = "请等待当前操作完成";

// Changes wait for the request in flight: two saves of one workshop would race on the server,
// and the later one would silently drop the other. Typing and reading stay available. A
// disabled button always says why, in its title and to screen readers.
export function ActionButton({ disabled, className, title, ...rest }: ButtonHTMLAttributes<HTMLButtonElement>) {
  const { busy } = useWorkshop();
  const waiting = Boolean(busy) && !disabled;
  return (
    <button
      type="button"
      className={className ?? "secondary"}
      disabled={Boolean(busy) || disabled}
      title={waiting ? WAITING : title}
      {...rest}
    />
  );
}
