import type { ButtonHTMLAttributes } from "react";
import { useWorkshop } from "../workshop";

// Changes wait for the request in flight: two saves of one workshop would race on the server,
// and the later one would silently drop the other. Typing and reading stay available.
export function ActionButton({ disabled, className, ...rest }: ButtonHTMLAttributes<HTMLButtonElement>) {
  const { busy } = useWorkshop();
  return <button type="button" className={className ?? "secondary"} disabled={Boolean(busy) || disabled} {...rest} />;
}
