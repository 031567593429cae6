import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { WorkshopProvider } from "./workshop";
import { SpokenRepliesProvider } from "./speech/spokenReplies";
import "./styles.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <WorkshopProvider>
      <SpokenRepliesProvider>
        <App />
      </SpokenRepliesProvider>
    </WorkshopProvider>
  </StrictMode>,
);
