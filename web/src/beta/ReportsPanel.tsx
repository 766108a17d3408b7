// The "Beta reports" section of the Network screen.
export function BetaReportsPanel(_props: { copyText: (text: string) => Promise<boolean> }) {
  return null;
}
