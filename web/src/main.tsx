import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { WorkshopProvider } from "./workshop";
import "./styles.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <WorkshopProvider>
      <App />
    </WorkshopProvider>
  </StrictMode>,
);
