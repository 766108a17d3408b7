// The window test's menu page: nothing to set up before the bridge.
