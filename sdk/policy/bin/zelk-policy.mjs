#!/usr/bin/env node
import { main } from "../scripts/cli.mjs";

process.exitCode = await main(process.argv.slice(2));
