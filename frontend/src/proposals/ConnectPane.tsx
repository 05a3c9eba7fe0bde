// Settings → "Connect your AI": the proposal channel's state, the accept-in-app switch, the agent tools
// that are connected and how to add Kivora's agent server to common AI clients.
import { useEffect, useState } from "react";
import * as cmd from "../shell/bridge/commands";
import { readFlag, writeFlag } from "../shell/prefs";
import "./proposals.css";

export const PANE_POLL_MS = 5000;

const CONFIG_FORM = '"mcpServers": {\n  "kivora": { "command": "npx", "args": ["-y", "kivora-mcp@latest"] }\n}';
const BARE_FORM = "npx -y kivora-mcp@latest";
export const CLIENT_TABS: { label: string; snippet: string; line: string }[] = [
  { label: "Claude Desktop", snippet: CONFIG_FORM, line: "Paste into claude_desktop_config.json, then restart Claude Desktop." },
  { label: "Claude Code", snippet: "claude mcp add kivora -- npx -y kivora-mcp@latest", line: "Run in a terminal." },
  { label: "Cursor", snippet: CONFIG_FORM, line: "Paste into ~/.cursor/mcp.json." },
  { label: "Windsurf", snippet: CONFIG_FORM, line: "Paste into ~/.codeium/windsurf/mcp_config.json." },
  {
    label: "Copilot Studio",
    snippet: BARE_FORM,
    line: "Copilot Studio reaches MCP servers through a connector; follow Microsoft's current instructions for a local stdio server. Not yet verified by us.",
  },
  { label: "Other MCP client", snippet: BARE_FORM, line: "Any client that can start a local stdio MCP server." },
];

// Every switch on screen shows the same value.
const switches = new Set<(on: boolean) => void>();

function showAcceptPreference(on: boolean): void {
  writeFlag("acceptInApp", on);
  for (const s of switches) s(on);
}

// The program keeps the choice and changes it only for a click or key press it saw itself: where it
// refused, the switches show what it kept.
export async function adoptNativeAcceptPreference(): Promise<void> {
  try {
    const on = await cmd.getAcceptInApp();
    if (typeof on === "boolean") showAcceptPreference(on);
  } catch {
    // No answer: the switches stay as they are.
  }
}

export function setAcceptPreference(on: boolean): void {
  showAcceptPreference(on);
  void cmd.setAcceptInApp(on).catch(() => adoptNativeAcceptPreference());
}

interface Client {
  name: string;
  version: string;
}

export function ConnectPane() {
  const [presenceOk, setPresenceOk] = useState<boolean | null>(null);
  const [stateDir, setStateDir] = useState<string | null>(null);
  const [warning, setWarning] = useState<string | null>(null);
  const [clients, setClients] = useState<Client[]>([]);
  const [accept, setAccept] = useState(() => readFlag("acceptInApp"));
  const [tab, setTab] = useState(0);
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    switches.add(setAccept);
    return () => void switches.delete(setAccept);
  }, []);

  useEffect(() => {
    let live = true;
    const poll = () => {
      cmd.connectedClientsList().then(
        (list) => {
          if (!live || !Array.isArray(list)) return;
          const read = (list as { name?: unknown; version?: unknown }[])
            .filter((c) => typeof c?.name === "string")
            .map((c) => ({ name: c.name as string, version: typeof c.version === "string" ? c.version : "" }));
          setClients(read);
        },
        () => undefined,
      );
      cmd.proposalsPresenceOk().then(
        (ok) => live && setPresenceOk(ok === true),
        () => live && setPresenceOk(false),
      );
    };
    poll();
    const timer = setInterval(poll, PANE_POLL_MS);
    cmd.proposalsStateDir().then(
      (dir) => live && setStateDir(typeof dir === "string" ? dir : null),
      () => undefined,
    );
    cmd.proposalsStateDirWarning().then(
      (w) => live && setWarning(typeof w === "string" ? w : null),
      () => undefined,
    );
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);

  const chosen = CLIENT_TABS[tab];
  return (
    <div className="connect-pane">
      <p>Your AI proposes. You accept. Kivora removes and seals. Kivora never uploads the PDF.</p>
      <p className="status-row">
        <span>Proposal channel</span>{" "}
        <span className="badge">{presenceOk === false ? "Not ready — the channel directory could not be written" : "Ready on this computer"}</span>{" "}
        <span className="hint">files only · no network</span>
      </p>
      {stateDir !== null && (
        <p>
          {"Channel directory: "}
          <span className="state-dir">{stateDir}</span>
        </p>
      )}
      {warning !== null && (
        <p className="warning" role="alert">
          {"Caution: " + warning + "."}
        </p>
      )}
      <label>
        <span
          role="switch"
          tabIndex={0}
          aria-checked={accept}
          aria-label="Accept proposals in Kivora"
          className={"switch" + (accept ? " on" : "")}
          onClick={() => setAcceptPreference(!accept)}
          onKeyDown={(e) => {
            if (e.key === " " || e.key === "Enter") {
              e.preventDefault();
              setAcceptPreference(!accept);
            }
          }}
        >
          {accept ? "On" : "Off"}
        </span>{" "}
        Accept proposals in Kivora
      </label>
      <p className="hint">
        While Kivora is open, every redaction your AI sends is held in Proposals until you accept it. Nothing is written before that. Off, a client's redaction runs directly and its record says an agent decided.
      </p>
      <h3>Connected clients</h3>
      {clients.length === 0 ? (
        <p className="hint">None connected right now. A client appears here within a few seconds of starting Kivora's MCP server.</p>
      ) : (
        <ul className="connected-clients">
          {clients.map((c, i) => (
            <li key={i}>
              <span className="client-dot" aria-hidden="true" />
              {c.name + (c.version !== "" ? " " + c.version : "")} connected
            </li>
          ))}
        </ul>
      )}
      <h3>Add Kivora to your AI</h3>
      <div role="tablist" aria-label="AI client">
        {CLIENT_TABS.map((c, i) => (
          <button
            key={c.label}
            type="button"
            role="tab"
            aria-selected={i === tab}
            onClick={() => {
              setTab(i);
              setCopied(false);
            }}
          >
            {c.label}
          </button>
        ))}
      </div>
      <pre>{chosen.snippet}</pre>
      <p className="hint">{chosen.line}</p>
      <button
        type="button"
        onClick={() =>
          void navigator.clipboard.writeText(chosen.snippet).then(
            () => setCopied(true),
            () => setCopied(false),
          )
        }
      >
        {copied ? "Copied" : "Copy"}
      </button>
      <p className="hint">
        Works with MCP-capable agents, including Claude, Cursor and Windsurf. Compatibility, not endorsement: each client is its maker's product. Holding proposals needs an kivora-mcp release that knows this channel (@latest above); an older server writes directly and its record says an agent decided.
      </p>
      <p className="notice">
        <strong>Where your document goes.</strong> The PDF and the engine stay on this computer. Text your AI asks for goes to wherever your AI runs — a hosted model receives that text. Kivora cannot see or control what your AI does with it.
      </p>
    </div>
  );
}
