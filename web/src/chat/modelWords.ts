// The words the empty chat uses of a model: its download size and its maker.

export function sizeGb(bytes: number): string {
  const gb = bytes / 1_000_000_000;
  return `${gb < 10 ? gb.toFixed(1) : Math.round(gb).toString()} GB`;
}

export function modelMaker(name: string): string {
  const n = name.toLowerCase();
  if (n.startsWith("qwen")) return "Alibaba";
  if (n.startsWith("gemma")) return "Google";
  if (n.startsWith("llama")) return "Meta";
  if (n.startsWith("gpt-oss")) return "OpenAI";
  if (n.startsWith("hermes")) return "Nous Research";
  return "its maker";
}
