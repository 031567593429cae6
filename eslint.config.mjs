// The page's lint rules: TypeScript's recommended checks and the rules of React hooks, run by
// `npm run test:web` before the browser tests.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

export default tseslint.config(
  { ignores: ["dist/**", "build/**", "node_modules/**"] },
  {
    files: ["web/**/*.{ts,tsx,mts}", "bench/web/**/*.mjs"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks },
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      globals: {
        window: "readonly", document: "readonly", console: "readonly", fetch: "readonly", setTimeout: "readonly",
        clearTimeout: "readonly", process: "readonly", Buffer: "readonly", URL: "readonly", performance: "readonly",
        requestAnimationFrame: "readonly", PerformanceObserver: "readonly", MutationObserver: "readonly",
      },
    },
    rules: {
      ...reactHooks.configs.recommended.rules,
      // Test helpers read the stored workshop files, which are plain JSON of any shape.
      "@typescript-eslint/no-explicit-any": ["error", { ignoreRestArgs: true }],
    },
  },
  {
    files: ["web/tests/**/*.ts"],
    rules: { "@typescript-eslint/no-explicit-any": "off" },
  },
);
