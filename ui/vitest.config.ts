import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// A zone west of UTC: reading a YYYY-MM-DD date as UTC midnight would give the day before there.
process.env.TZ = "America/Los_Angeles";

export default defineConfig({
  plugins: [react()],
  test: {
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
  },
});
