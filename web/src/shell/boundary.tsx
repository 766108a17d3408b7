import { Component, createRef, type ReactNode } from "react";

/** Replaces the window's content when a screen fails to render. */
export class ErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };
  private heading = createRef<HTMLHeadingElement>();

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(error: unknown): void {
    console.error(error);
  }

  // The focused element went with the failed screen: the heading takes the
  // focus so the keyboard and screen readers start from the message.
  override componentDidUpdate(_props: unknown, before: { failed: boolean }): void {
    if (this.state.failed && !before.failed) this.heading.current?.focus();
  }

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="crash" role="alert">
        <h1 ref={this.heading} tabIndex={-1}>
          Tovrin could not show this page.
        </h1>
        <p>Your files and saved chats are safe. Reload to start the window again.</p>
        <button type="button" className="button primary" onClick={() => window.location.reload()}>
          Reload
        </button>
      </div>
    );
  }
}
