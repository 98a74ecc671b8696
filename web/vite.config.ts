import { defineConfig } from 'vitest/config';

// The page is served by the program itself from resources/panel/dist.
// The project site the page's link opens: the same default as the program's
// ZIBU_ENDPOINT_SITE build setting, overridable when the page is built.
const site = process.env.ZIBU_ENDPOINT_SITE || 'https://zibu.invalid';

export default defineConfig({
  define: { __ZIBU_SITE__: JSON.stringify(site) },
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: '../resources/panel/dist',
    emptyOutDir: true,
    target: 'es2020',
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
