// The personal-data pattern file, byte for byte the text the native detector compiles in
// (redaction-core embeds this same file at build time). Parse it with JSON.parse where the kinds are needed.
import piiPatternsText from "./pii-patterns.json?raw";

export const PII_PATTERNS_TEXT: string = piiPatternsText;
