// The beta report screens: the two start-up questions and the legal sheet.
export {};
