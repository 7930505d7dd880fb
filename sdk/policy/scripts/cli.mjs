#!/usr/bin/env node
// The Policy builder: compiles a Scripted Policy's TypeScript entry into policy.js, a classic
// script in the decision-function form, and checks it with the zelk it was given.
//
//   build <entry> --outdir <dir> --zelk <zelk> --format json|human
//
// Standard input is never read. Diagnostics go to standard error; with --format json standard
// output carries exactly one JSON document describing the artifact. Any failure exits non-zero.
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
const USAGE = "usage: zelk-policy build <entry.ts> --outdir <dir> --zelk <zelk> --format json|human";

class BuildError extends Error {}

function parseArgs(argv) {
  if (argv[0] !== "build") throw new BuildError(USAGE);
  const options = { entry: "", outdir: "", zelk: "", format: "human" };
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
  if (!options.zelk) throw new BuildError("--zelk is required");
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
function checkImports(sourceFile) {
  const problems = [];
  const where = (node) => {
    const { line, character } = sourceFile.getLineAndCharacterOfPosition(node.getStart(sourceFile));
    return `${sourceFile.fileName}:${line + 1}:${character + 1}`;
  };
  const refuse = (node, what) =>
    problems.push(`${where(node)}: ${what}; a Policy entry may import only from "${SDK_MODULE}"`);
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
    problems.push(`${sourceFile.fileName}: a Policy entry must export default definePolicy({ decide })`);
  }
  return problems;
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

function artifactSource(compiled, entryName) {
  const runtime = fs.readFileSync(path.join(sdkRoot, "scripts", "runtime.js"), "utf8");
  return [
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
    compiled.trim(),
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
  ].join("\n");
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

function build(options) {
  const entry = path.resolve(options.entry);
  let source;
  try {
    source = fs.readFileSync(entry, "utf8");
  } catch (err) {
    throw new BuildError(`read Policy entry ${options.entry}: ${err.message}`);
  }
  prepareOutdir(options.outdir);
  const sourceFile = ts.createSourceFile(entry, source, ts.ScriptTarget.ES2020, true, ts.ScriptKind.TS);
  const syntax = sourceFile.parseDiagnostics ?? [];
  if (syntax.length > 0) throw new BuildError(formatDiagnostics(syntax).trimEnd());
  const importProblems = checkImports(sourceFile);
  if (importProblems.length > 0) throw new BuildError(importProblems.join("\n"));
  const typeErrors = typeCheck(entry);
  if (typeErrors.length > 0) throw new BuildError(formatDiagnostics(typeErrors).trimEnd());

  const emitted = ts.transpileModule(source, {
    compilerOptions: { target: ts.ScriptTarget.ES2020, module: ts.ModuleKind.CommonJS, removeComments: false },
    fileName: path.basename(entry),
    reportDiagnostics: true,
  });
  if (emitted.diagnostics?.length) throw new BuildError(formatDiagnostics(emitted.diagnostics).trimEnd());
  const artifact = artifactSource(emitted.outputText, path.basename(entry));
  const bytes = Buffer.byteLength(artifact.trim(), "utf8");
  if (bytes > MAX_SOURCE_BYTES) {
    throw new BuildError(`built Policy is ${bytes} bytes; the limit is ${MAX_SOURCE_BYTES} bytes`);
  }

  const artifactPath = path.join(path.resolve(options.outdir), "policy.js");
  fs.writeFileSync(artifactPath, artifact);
  const check = checkArtifact(options.zelk, artifactPath);
  return {
    artifact: artifactPath,
    entry,
    format: "decision_function",
    bytes,
    sha256: createHash("sha256").update(artifact).digest("hex"),
    checked: check.valid === true,
    typescript_version: ts.version,
  };
}

export async function main(argv) {
  let options;
  try {
    options = parseArgs(argv);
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
