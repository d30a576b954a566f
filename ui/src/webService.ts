/** Host of the web service whose session key gives the real limits. */
export const WEB_SERVICE_HOST = "claude.ai";

/** What the service's session-cookie values begin with (the key field's placeholder). */
export const SESSION_KEY_PREFIX = "sk-ant-sid01-";

/** The error of `get_real_limits` when no session key is stored: the one failure that asks the user for a key. */
export const NO_SESSION_KEY_ERROR = "Aucun sessionKey configuré";
