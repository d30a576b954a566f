export interface TokenTip {
  icon: string;
  title: string;
  body: string;
}

/** The guide's ways to spend fewer tokens, in the order shown. */
export const TOKEN_TIPS: readonly TokenTip[] = [
  {
    icon: "🔥",
    title: "Garde le cache chaud",
    body: "Enchaîne tes messages dans la même fenêtre de 5 min : une lecture de cache coûte 0,1× le prix d'entrée. Une pause > 5 min force une ré-écriture du cache (1,25×). C'est le levier nº1.",
  },
  {
    icon: "🧹",
    title: "/clear entre deux tâches",
    body: "Tout l'historique est renvoyé au modèle à chaque message. Repartir d'un contexte vide quand tu changes de sujet évite de payer 50k+ tokens de contexte inutile à chaque tour.",
  },
  {
    icon: "📉",
    title: "/compact quand ça gonfle",
    body: "Résume le contexte au lieu de tout conserver. Utile sur une longue session où l'historique devient le gros du coût.",
  },
  {
    icon: "🗜\u{FE0F}",
    title: "Active des skills qui compriment",
    body: "Des skills comme caveman réduisent la sortie de ~75 % en coupant le superflu sans perdre l'info technique — la sortie étant le token le plus cher, l'économie est directe. Combine avec d'autres skills de style de sortie concis (ex. graphify).",
  },
  {
    icon: "🎯",
    title: "Cible les fichiers",
    body: "Demande des fichiers ou fonctions précis. « Lis tout le projet » charge des dizaines de milliers de tokens dont 90 % d'inutile.",
  },
  {
    icon: "🔌",
    title: "Coupe les MCP inutiles",
    body: "Chaque serveur MCP ajoute ses définitions d'outils (nom + schéma) à CHAQUE requête. Le prompt d'outils coûte déjà ~500 tokens avant tes schémas. Garde seulement ceux que tu utilises.",
  },
  {
    icon: "📄",
    title: "CLAUDE.md court",
    body: "Il est injecté au début de chaque session. 200 lignes utiles valent mieux que 1000. Vire le superflu.",
  },
  {
    icon: "🤖",
    title: "Le bon modèle",
    body: "Haiku/Sonnet pour le simple, Opus/Fable pour le raisonnement complexe. Fable 5 coûte 10× le prix d'entrée de Sonnet (10 $ vs 3 $/MTok).",
  },
  {
    icon: "✂\u{FE0F}",
    title: "Demande du concis",
    body: "Évite de faire re-coller des fichiers entiers en sortie. Demande un diff/patch ciblé : les tokens de sortie sont les plus chers (jusqu'à 50 $/MTok).",
  },
  {
    icon: "🌐",
    title: "Attention au web/fichiers lourds",
    body: "Un gros PDF récupéré = ~125k tokens d'un coup. Limite la taille du contenu chargé et évite d'aspirer des pages entières.",
  },
  {
    icon: "📦",
    title: "Une tâche par session",
    body: "Un objectif clair = moins d'allers-retours et moins de contexte accumulé. Découpe les gros chantiers.",
  },
];
