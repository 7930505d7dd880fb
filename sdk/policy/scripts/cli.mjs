#!/usr/bin/env node
// The Policy builder: compiles a Scripted Policy's TypeScript entry into policy.js, a classic
// script in the decision-function form, and checks it with the zelk it was given.
//
//   build <entry> --outdir <dir> --zelk <zelk> --format json|human
//   compile <entry> --outdir <dir>
//
// Standard input is never read. build: diagnostics go to standard error; with --format json
// standard output carries exactly one JSON document describing the artifact. Any failure exits
// non-zero. compile is the service's form: no zelk check, and standard output carries one JSON
// document whether or not the entry compiles: `diagnostics` (each with the `line` and `column` of
// the entry), and, when it compiled, the written `artifact` and its `line_map` (for each line of
// policy.js, the entry's line it came from, 0 for the builder's own lines). It exits 0 when the
// entry compiled, 1 when it did not, 2 on a usage error.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import ts from "typescript";

const SDK_MODULE = "@zelk/policy-sdk";
// The service refuses larger Scripted Policy sources; the limit applies to the trimmed text.
const MAX_SOURCE_BYTES = 65536;
const sdkRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const USAGE =
  "usage: zelk-policy build <entry.ts> --outdir <dir> --zelk <zelk> --format json|human\n" +
  "       zelk-policy compile <entry.ts> --outdir <dir>";

class BuildError extends Error {}

function parseArgs(argv) {
  if (argv[0] !== "build" && argv[0] !== "compile") throw new BuildError(USAGE);
  const options = { command: argv[0], entry: "", outdir: "", zelk: "", format: "human" };
  const names = { "--outdir": "outdir", "--zelk": "zelk", "--format": "format" };
  for (let i = 1; i < argv.length; i++) {
    const arg = argv[i];
    const eq = arg.indexOf("=");
    const flag = eq > 0 ? arg.slice(0, eq) : arg;
    if (names[flag]) {
      let value;
      if (eq > 0) {
        value = arg.slice(eq + 1);
      } else {
        if (i + 1 >= argv.length) throw new BuildError(`${flag} needs a value`);
        value = argv[++i];
      }
      options[names[flag]] = value;
    } else if (arg.startsWith("-")) {
      throw new BuildError(`unknown flag ${arg}\n${USAGE}`);
    } else if (!options.entry) {
      options.entry = arg;
    } else {
      throw new BuildError(`unexpected argument ${arg}\n${USAGE}`);
    }
  }
  if (!options.entry) throw new BuildError(`the entry file is required\n${USAGE}`);
  if (!options.outdir) throw new BuildError("--outdir is required");
  if (!options.zelk && options.command === "build") throw new BuildError("--zelk is required");
  if (options.format !== "json" && options.format !== "human") throw new BuildError("--format must be json or human");
  return options;
}

function formatDiagnostics(diagnostics) {
  return ts.formatDiagnostics(diagnostics, {
    getCanonicalFileName: (f) => f,
    getCurrentDirectory: () => process.cwd(),
    getNewLine: () => "\n",
  });
}

// Publication uploads the entry file alone, so anything it imports from elsewhere would work
// locally and fail on the service. Only the SDK itself may be imported.
// Problems are {line, column, message} with one-based positions of the entry (0 when none).
function checkImports(sourceFile) {
  const problems = [];
  const refuse = (node, what) => {
    const { line, character } = sourceFile.getLineAndCharacterOfPosition(node.getStart(sourceFile));
    problems.push({
      line: line + 1,
      column: character + 1,
      message: `${what}; a Policy entry may import only from "${SDK_MODULE}"`,
    });
  };
  let hasDefaultExport = false;
  const visit = (node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier) {
      const name = ts.isStringLiteral(node.moduleSpecifier) ? node.moduleSpecifier.text : "";
      if (name !== SDK_MODULE) refuse(node, `import of ${JSON.stringify(name)} is not allowed`);
    } else if (ts.isImportEqualsDeclaration(node) && ts.isExternalModuleReference(node.moduleReference)) {
      refuse(node, "import = require() is not allowed");
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      refuse(node, "dynamic import() is not allowed");
    } else if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === "require") {
      refuse(node, "require() is not allowed");
    } else if (ts.isImportTypeNode(node)) {
      refuse(node, "import() types are not allowed");
    }
    if (ts.isExportAssignment(node) && !node.isExportEquals) hasDefaultExport = true;
    if (
      (ts.isFunctionDeclaration(node) || ts.isClassDeclaration(node)) &&
      node.modifiers?.some((m) => m.kind === ts.SyntaxKind.DefaultKeyword)
    ) {
      hasDefaultExport = true;
    }
    ts.forEachChild(node, visit);
  };
  visit(sourceFile);
  if (!hasDefaultExport) {
    problems.push({ line: 0, column: 0, message: "a Policy entry must export default definePolicy({ decide })" });
  }
  return problems;
}

function formatProblems(fileName, problems) {
  return problems
    .map((p) => (p.line > 0 ? `${fileName}:${p.line}:${p.column}: ${p.message}` : `${fileName}: ${p.message}`))
    .join("\n");
}

// A diagnostic as data: its position in the entry (0 when it lies elsewhere or nowhere).
function diagnosticRecord(d, entry) {
  const record = { source: "typescript", code: d.code, line: 0, column: 0 };
  if (d.file && d.start !== undefined) {
    const { line, character } = d.file.getLineAndCharacterOfPosition(d.start);
    if (path.resolve(d.file.fileName) === entry) {
      record.line = line + 1;
      record.column = character + 1;
    } else {
      record.file = path.basename(d.file.fileName);
    }
  }
  record.message = ts.flattenDiagnosticMessageText(d.messageText, "\n");
  return record;
}

// The generated line -> original line table of a source map (version 3, one source).
function sourceMapLines(map) {
  const chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const lines = [];
  let original = 0;
  for (const group of map.mappings.split(";")) {
    let first = 0;
    for (const segment of group.split(",")) {
      if (!segment) continue;
      const values = [];
      let value = 0;
      let shift = 0;
      for (const ch of segment) {
        const digit = chars.indexOf(ch);
        value += (digit & 31) << shift;
        if (digit & 32) {
          shift += 5;
        } else {
          values.push(value & 1 ? -(value >>> 1) : value >>> 1);
          value = 0;
          shift = 0;
        }
      }
      if (values.length >= 4) {
        original += values[2];
        if (!first) first = original + 1;
      }
    }
    lines.push(first);
  }
  return lines;
}

const compilerOptions = {
  target: ts.ScriptTarget.ES2020,
  lib: ["lib.es2020.d.ts"],
  module: ts.ModuleKind.CommonJS,
  strict: true,
  noEmit: true,
  types: [],
  skipLibCheck: true,
  noImplicitReturns: true,
  paths: { [SDK_MODULE]: [path.join(sdkRoot, "types", "index.d.ts")] },
};

function typeCheck(entry) {
  const program = ts.createProgram([entry, path.join(sdkRoot, "types", "globals.d.ts")], compilerOptions);
  return ts.getPreEmitDiagnostics(program).filter((d) => d.category === ts.DiagnosticCategory.Error);
}

// The artifact's text, and for each of its lines the entry's line it came from (0 for the
// builder's own lines).
function artifactSource(compiled, entryName, compiledLines) {
  const runtime = fs.readFileSync(path.join(sdkRoot, "scripts", "runtime.js"), "utf8");
  const head = [
    `// Built by ${SDK_MODULE} from ${entryName}. Do not edit: rebuild from the TypeScript entry.`,
    runtime.trim(),
    "var __zelk_policy = (function () {",
    "  var module = { exports: {} };",
    "  var exports = module.exports;",
    "  var require = function (name) {",
    `    if (name === ${JSON.stringify(SDK_MODULE)}) return __zelk_sdk;`,
    `    throw new Error("a Policy may import only from ${SDK_MODULE}");`,
    "  };",
    "  (function (exports, module, require) {",
  ];
  const tail = [
    "  })(exports, module, require);",
    "  var policy = module.exports && module.exports.default;",
    "  if (!policy || typeof policy.decide !== \"function\") {",
    "    throw new TypeError(\"the Policy entry must export default definePolicy({ decide })\");",
    "  }",
    "  return policy;",
    "})();",
    "function decide(ctx, api, request) {",
    "  return __zelk_policy.decide(ctx, api, request);",
    "}",
    "",
  ];
  const headText = head.join("\n");
  const headLines = headText.split("\n").length;
  const body = compiled.replace(/\n\/\/# sourceMappingURL=.*\s*$/, "").trimEnd();
  const bodyLines = body.split("\n");
  const text = [headText, body, ...tail].join("\n");
  const lineMap = new Array(headLines).fill(0);
  bodyLines.forEach((_, i) => lineMap.push(compiledLines[i] ?? 0));
  while (lineMap.length < text.split("\n").length) lineMap.push(0);
  return { text, lineMap };
}

function prepareOutdir(outdir) {
  if (fs.existsSync(outdir)) {
    const stat = fs.statSync(outdir);
    if (!stat.isDirectory()) throw new BuildError(`output directory ${outdir} is not a directory`);
    if (fs.readdirSync(outdir).length > 0) {
      throw new BuildError(`output directory ${outdir} is not empty; remove it or choose another --outdir`);
    }
  } else {
    fs.mkdirSync(outdir, { recursive: true });
  }
}

// Runs `zelk policy check` on the artifact with its output captured, so that this program's
// standard output stays one document.
function checkArtifact(zelk, artifact) {
  const result = spawnSync(zelk, ["policy", "check", "--source", artifact, "--output", "json"], {
    stdio: ["ignore", "pipe", "pipe"],
    encoding: "utf8",
  });
  if (result.error) throw new BuildError(`run ${zelk} policy check: ${result.error.message}`);
  if (result.status !== 0) {
    const detail = `${result.stderr ?? ""}${result.stdout ?? ""}`.trim();
    throw new BuildError(`zelk policy check rejected ${artifact}${detail ? `:\n${detail}` : ""}`);
  }
  try {
    return JSON.parse(result.stdout);
  } catch {
    throw new BuildError("zelk policy check printed no JSON result");
  }
}

// Checks and compiles the entry; returns {diagnostics} or {artifactPath, artifact, lineMap}.
function compileEntry(entry, outdir, source) {
  const sourceFile = ts.createSourceFile(entry, source, ts.ScriptTarget.ES2020, true, ts.ScriptKind.TS);
  const syntax = sourceFile.parseDiagnostics ?? [];
  if (syntax.length > 0) return { diagnostics: syntax, formatted: formatDiagnostics(syntax).trimEnd() };
  const importProblems = checkImports(sourceFile);
  if (importProblems.length > 0) {
    return { problems: importProblems, formatted: formatProblems(sourceFile.fileName, importProblems) };
  }
  const typeErrors = typeCheck(entry);
  if (typeErrors.length > 0) return { diagnostics: typeErrors, formatted: formatDiagnostics(typeErrors).trimEnd() };

  const emitted = ts.transpileModule(source, {
    compilerOptions: {
      target: ts.ScriptTarget.ES2020,
      module: ts.ModuleKind.CommonJS,
      removeComments: false,
      sourceMap: true,
    },
    fileName: path.basename(entry),
    reportDiagnostics: true,
  });
  if (emitted.diagnostics?.length) {
    return { diagnostics: emitted.diagnostics, formatted: formatDiagnostics(emitted.diagnostics).trimEnd() };
  }
  const compiledLines = sourceMapLines(JSON.parse(emitted.sourceMapText));
  const { text: artifact, lineMap } = artifactSource(emitted.outputText, path.basename(entry), compiledLines);
  const bytes = Buffer.byteLength(artifact.trim(), "utf8");
  if (bytes > MAX_SOURCE_BYTES) {
    const message = `built Policy is ${bytes} bytes; the limit is ${MAX_SOURCE_BYTES} bytes`;
    return { problems: [{ line: 0, column: 0, message }], formatted: message };
  }
  const artifactPath = path.join(path.resolve(outdir), "policy.js");
  fs.writeFileSync(artifactPath, artifact);
  return { artifactPath, artifact, bytes, lineMap };
}

function readEntry(options) {
  const entry = path.resolve(options.entry);
  try {
    return { entry, source: fs.readFileSync(entry, "utf8") };
  } catch (err) {
    throw new BuildError(`read Policy entry ${options.entry}: ${err.message}`);
  }
}

function build(options) {
  const { entry, source } = readEntry(options);
  prepareOutdir(options.outdir);
  const compiled = compileEntry(entry, options.outdir, source);
  if (compiled.formatted !== undefined) throw new BuildError(compiled.formatted);
  const check = checkArtifact(options.zelk, compiled.artifactPath);
  return {
    artifact: compiled.artifactPath,
    entry,
    format: "decision_function",
    bytes: compiled.bytes,
    sha256: createHash("sha256").update(compiled.artifact).digest("hex"),
    checked: check.valid === true,
    typescript_version: ts.version,
  };
}

// The service's compile: diagnostics as data on standard output, exit 1 when there are any.
function compile(options) {
  const { entry, source } = readEntry(options);
  prepareOutdir(options.outdir);
  const compiled = compileEntry(entry, options.outdir, source);
  const result = { typescript_version: ts.version };
  if (compiled.formatted !== undefined) {
    result.compiled = false;
    result.diagnostics = compiled.problems
      ? compiled.problems.map((p) => ({ source: "builder", ...p }))
      : compiled.diagnostics.map((d) => diagnosticRecord(d, entry));
  } else {
    result.compiled = true;
    result.diagnostics = [];
    result.artifact = compiled.artifactPath;
    result.bytes = compiled.bytes;
    result.line_map = compiled.lineMap;
  }
  process.stdout.write(`${JSON.stringify(result)}\n`);
  return result.compiled ? 0 : 1;
}

export async function main(argv) {
  let options;
  try {
    options = parseArgs(argv);
  } catch (err) {
    process.stderr.write(`zelk-policy: ${err.message}\n`);
    return 2;
  }
  try {
    if (options.command === "compile") return compile(options);
    const result = build(options);
    if (options.format === "json") {
      process.stdout.write(`${JSON.stringify(result, null, 2)}\n`);
    } else {
      process.stdout.write(`Built ${result.artifact} (${result.bytes} bytes) from ${result.entry}\n`);
      process.stdout.write("Checked with zelk policy check: compiles\n");
    }
    return 0;
  } catch (err) {
    const message = err instanceof BuildError ? err.message : (err?.stack ?? String(err));
    process.stderr.write(`zelk-policy: ${message}\n`);
    return 1;
  }
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = await main(process.argv.slice(2));
}
