// The rich-text engine of the issue body editor, bundled into one ES module at build time
// (vendor/CMakeLists.txt runs the pinned esbuild over this file). Our own editor wrapper imports
// what it needs from the bundle; nothing here is loaded at start-up.
export { Editor, Extension, Node, Mark, mergeAttributes, getMarkRange, isTextSelection, InputRule, PasteRule } from '@tiptap/core';
export { StarterKit } from '@tiptap/starter-kit';
export { TaskList, TaskItem } from '@tiptap/extension-list';
export { Image } from '@tiptap/extension-image';
export { Placeholder } from '@tiptap/extensions';
export { BubbleMenu } from '@tiptap/extension-bubble-menu';
export { Markdown } from '@tiptap/markdown';
export { Plugin, PluginKey, TextSelection, NodeSelection, Selection } from '@tiptap/pm/state';
export { Fragment, Slice, DOMParser as PMDOMParser, DOMSerializer } from '@tiptap/pm/model';
export { Decoration, DecorationSet } from '@tiptap/pm/view';
