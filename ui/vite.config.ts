import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// The program embeds exactly three files from ../dist: index.html, one stylesheet and one script.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    sourcemap: false,
    // Nothing is split off or copied beside the page: no extra chunk, font or image file.
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    modulePreload: { polyfill: false },
    rollupOptions: { output: { inlineDynamicImports: true } },
    // One script by design: the page is read from the program's own files, never over a network.
    chunkSizeWarningLimit: 1024,
  },
  publicDir: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
});
