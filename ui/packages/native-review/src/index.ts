// Prompt budget, review prompt and the success moment.
export {
  createPromptBudget, readBudget, elapsedSince, budgetStorageKey, isNotice, PROMPT_KINDS,
  DISMISS_SPACING_MS, CLOCK_SKEW_MS, SETTLE_MS, LEASE_MS,
} from './promptBudget';
export type { PromptBudget, PromptKind, BudgetRecord, PromptBudgetDeps } from './promptBudget';
export { ReviewScheduler, createReviewPrompt, REVIEW_RULES, REVIEW_FILE, DAY_MS } from './reviewScheduler';
export type { ReviewPrompt, ReviewRules, LaunchRecord } from './reviewScheduler';
export {
  promptBudget, reviewPrompt, initReviewPrompt, requestReviewAfterSuccess, registerConsentPrompt, registerFeedbackPrompt,
  feedbackPromptAnswered, successMomentUsed, markSuccessMomentUsed, subscribeSuccessMoment,
} from './instance';
export type { FeedbackAnswer } from './instance';
export { PromptBudgetProvider, usePromptBudget, usePromptBusy, usePromptSlot, useSuccessMomentUsed } from './hooks';
export type { PromptSlot } from './hooks';
export { offerUpdateEmailsCard, updateEmailsCardPending, updateEmailsCardOffered, noteConsentPromptShown, registerUpdateEmailsCard } from './updateEmails';
export type { UpdateEmailsCardSeam } from './updateEmails';
export { firstRunFinished, noteFirstRunFinished, subscribeFirstRun } from './firstRunSteps';
export { FeedbackQuestion, FeedbackQuestionHost } from './FeedbackQuestion';
export { setTransferAudioPlaying, transferAudioPlaying, useTransferAudioPlaying, subscribeTransferAudio } from './transferAudio';
export { promptsMayAppear, subscribePromptsMayAppear, usePromptsMayAppear } from './promptWait';
