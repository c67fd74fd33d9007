// The workspace area's texts that are named by key.
export const WS_TEXT = {
  ko: {
    wsRemoved: '보고 있던 작업의 워크스페이스가 사라졌어요',
    taskBadge: '작업: {name}',
  },
};
