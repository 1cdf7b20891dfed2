// Host names of the cloud services the brain knows. A base address that
// contains kAnthropicHost speaks the Anthropic messages protocol; one that
// contains kOpenAIHost gets OpenAI's body rules. Constants only.
#ifndef SLOGAR_BRAIN_HOSTS_H_
#define SLOGAR_BRAIN_HOSTS_H_

namespace brain::hosts {

// API hosts.
inline constexpr char kGeminiHost[] = "generativelanguage.googleapis.com";
inline constexpr char kAnthropicHost[] = "api.anthropic.com";
inline constexpr char kOpenAIHost[] = "api.openai.com";
inline constexpr char kGroqHost[] = "api.groq.com";
inline constexpr char kOpenRouterHost[] = "openrouter.ai";
inline constexpr char kOpenCodeHost[] = "opencode.ai";
inline constexpr char kMistralHost[] = "api.mistral.ai";
inline constexpr char kHuggingFaceHost[] = "router.huggingface.co";
inline constexpr char kCloudflareHost[] = "api.cloudflare.com";

// Consoles where the user creates a key.
inline constexpr char kGeminiConsole[] = "https://aistudio.google.com";
inline constexpr char kAnthropicConsole[] = "https://console.anthropic.com";
inline constexpr char kOpenAIConsole[] = "https://platform.openai.com";
inline constexpr char kGroqConsole[] = "https://console.groq.com";
inline constexpr char kOpenRouterConsole[] = "https://openrouter.ai";
inline constexpr char kOpenCodeConsole[] = "https://opencode.ai";
inline constexpr char kMistralConsole[] = "https://console.mistral.ai";
inline constexpr char kHuggingFaceConsole[] = "https://huggingface.co";
inline constexpr char kCloudflareConsole[] = "https://dash.cloudflare.com";

}  // namespace brain::hosts

#endif  // SLOGAR_BRAIN_HOSTS_H_
